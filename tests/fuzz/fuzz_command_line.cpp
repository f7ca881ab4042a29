// Bounded random driver for the pure text functions every control line goes
// through: the command-line parser, the UTF-8 / CP949 decoding of names, and
// log_safe(), which client text passes on its way into a log line. Inputs
// are random bytes, FTP-like lines built from verbs, blanks, Telnet bytes and
// arguments, UTF-8 of random code points, and CP949 of Korean text, each
// maybe mutated; every result is checked against properties (an independent
// UTF-8 check after Unicode's table of well-formed sequences, round trips,
// parser invariants).

#include "ftp/engine/command_line.h"
#include "ftp/engine/text_codec.h"
#include "fuzz_support.h"
#include "log/logger.h"

#include <iconv.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

using orvalis::ftp::CommandLine;
using orvalis::ftp::parse_command_line;

namespace {

// Well-formed UTF-8 byte sequences, written after Unicode's Table 3-7 rather
// than by decoding, so that it does not share a mistake with the engine's.
bool reference_utf8(std::string_view s) {
    auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (b0 <= 0x7F) {
            len = 1;
        } else if (in(b0, 0xC2, 0xDF)) {
            len = 2;
        } else if (in(b0, 0xE0, 0xEF)) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (in(b0, 0xF0, 0xF4)) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        if (len > 1 && !in(at(1), lo, hi)) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if (!in(at(k), 0x80, 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-8 to CP949 through iconv, the way a Korean scanner's firmware would
// encode a name; empty when a character has no CP949 form.
std::optional<std::string> utf8_to_cp949(std::string_view text) {
    iconv_t cd = iconv_open("CP949", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(text.size() * 2 + 4, '\0');
    char* in_ptr = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

std::uint32_t random_code_point(fuzz::Rng& rng) {
    switch (rng.below(6)) {
        case 0: return static_cast<std::uint32_t>(0x20 + rng.below(0x5F));
        case 1: return static_cast<std::uint32_t>(rng.below(0x20));
        case 2: return static_cast<std::uint32_t>(0x80 + rng.below(0x780));
        case 3: return static_cast<std::uint32_t>(0xAC00 + rng.below(0xD7A4 - 0xAC00));  // Hangul syllables
        case 4: {
            auto cp = static_cast<std::uint32_t>(0x800 + rng.below(0x10000 - 0x800));
            return cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp;
        }
        default: return static_cast<std::uint32_t>(0x10000 + rng.below(0x100000));
    }
}

std::string random_utf8(fuzz::Rng& rng, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) append_utf8(s, random_code_point(rng));
    return s;
}

// Korean text (syllables, digits, a few ASCII signs) as a scanner names files.
std::string random_korean(fuzz::Rng& rng, std::size_t n) {
    static constexpr std::string_view kAscii = "0123456789_-. ()";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (rng.chance(25)) {
            s += kAscii[rng.below(kAscii.size())];
        } else {
            append_utf8(s, static_cast<std::uint32_t>(0xAC00 + rng.below(0xD7A4 - 0xAC00)));
        }
    }
    return s;
}

void mutate(fuzz::Rng& rng, std::string& s) {
    const std::size_t count = rng.below(4);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = s.empty() ? 0 : rng.below(s.size() + 1);
        switch (rng.below(5)) {
            case 0:
                if (at < s.size()) s[at] = static_cast<char>(rng.byte());
                break;
            case 1: s.insert(at, 1, static_cast<char>(rng.byte())); break;
            case 2:
                if (at < s.size()) s.erase(at, 1 + rng.below(3));
                break;
            case 3: s.resize(at); break;
            default:
                if (at < s.size()) s[at] = static_cast<char>(s[at] ^ (1 << rng.below(8)));
                break;
        }
    }
}

constexpr std::array<std::string_view, 24> kVerbs = {
    "USER", "pass", "Pasv", "EPSV", "eprt", "PORT", "REST", "STOR", "retr", "LIST", "ABOR", "RNFR",
    "RNTO", "MKD",  "AUTH", "PBSZ", "PROT", "GET",  "post", "OPTS", "SITE", "MLSD", "NOOP", "QUIT"};

std::string random_separator(fuzz::Rng& rng) {
    static constexpr std::array<std::string_view, 6> kSeps = {" ", "  ", "\t", " \t ", "", "   "};
    return std::string(rng.pick(kSeps));
}

std::string random_line(fuzz::Rng& rng) {
    std::string line;
    // Telnet bytes and blanks a client may send before the verb (IAC IP,
    // IAC DM, a DM alone, blanks).
    const std::size_t prefix = rng.chance(20) ? rng.below(4) : 0;
    for (std::size_t i = 0; i < prefix; ++i) {
        static constexpr std::array<std::string_view, 5> kPrefix = {"\xff\xf4", "\xff\xf2", "\xf2", " ", "\t"};
        line += rng.pick(kPrefix);
    }
    line += rng.pick(kVerbs);
    line += random_separator(rng);
    switch (rng.below(4)) {
        case 0: line += random_utf8(rng, rng.below(12)); break;
        case 1: line += random_korean(rng, rng.below(12)); break;
        case 2: line += rng.bytes(rng.below(16)); break;
        default: break;
    }
    if (rng.chance(70)) line += '\r';
    return line;
}

std::string random_input(fuzz::Rng& rng) {
    std::string s;
    switch (rng.below(5)) {
        case 0: s = rng.bytes(rng.below(40)); break;
        case 1: s = random_utf8(rng, rng.below(20)); break;
        case 2: s = utf8_to_cp949(random_korean(rng, 1 + rng.below(12))).value_or(""); break;
        default: s = random_line(rng); break;
    }
    if (rng.chance(40)) mutate(rng, s);
    return s;
}

bool has_lower(std::string_view s) {
    for (char c : s) {
        if (c >= 'a' && c <= 'z') return true;
    }
    return false;
}

std::string shown(const CommandLine& c) {
    return "verb \"" + fuzz::show(c.verb) + "\" arg \"" + fuzz::show(c.arg) + "\"";
}

void check_parser(fuzz::Run& run, const std::string& line) {
    const CommandLine c = parse_command_line(line);
    const std::string context = "line \"" + fuzz::show(line) + "\" -> " + shown(c);
    if (has_lower(c.verb)) run.fail("verb not in capitals", context);
    if (c.verb.find(' ') != std::string::npos) run.fail("blank inside the verb", context);
    if (!c.verb.empty()) {
        const auto first = static_cast<unsigned char>(c.verb.front());
        if (first == ' ' || first == '\t' || first >= 0xF0) run.fail("verb starts with a blank or Telnet byte", context);
    }
    if (c.verb.empty() && !c.arg.empty()) run.fail("argument without a verb", context);
    if (!c.arg.empty() && c.arg.front() == ' ') run.fail("argument starts with a blank", context);
    const bool nul = c.verb.find('\0') != std::string::npos || c.arg.find('\0') != std::string::npos;
    if (nul != c.has_nul) run.fail("has_nul does not match the parts", context);
    if (c.verb.size() + c.arg.size() > line.size()) run.fail("parts longer than the line", context);
    // The argument's bytes are the line's own, unchanged.
    if (line.find(c.arg) == std::string::npos) run.fail("argument not taken from the line", context);

    // Parsing the parts put back together gives the same parts.
    const std::string again = c.verb + (c.arg.empty() ? "" : " " + c.arg) + "\r";
    const CommandLine d = parse_command_line(again);
    if (d.verb != c.verb || d.arg != c.arg) run.fail("reparse differs", context + " / again " + shown(d));

    // A lower-case verb with more blanks and Telnet bytes in front reads the
    // same, as long as the verb does not itself start with such a byte.
    if (!c.verb.empty()) {
        std::string lower = c.verb;
        for (char& ch : lower) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        const std::string noisy = "\xff\xf4\xff\xf2 \t" + lower + (c.arg.empty() ? "" : "   " + c.arg) + "\r";
        const CommandLine e = parse_command_line(noisy);
        if (e.verb != c.verb || e.arg != c.arg) run.fail("prefix or case changes the result", context + " / " + shown(e));
    }
}

void check_codec(fuzz::Run& run, const std::string& bytes) {
    const bool valid = orvalis::ftp::is_valid_utf8(bytes);
    const std::string context = "bytes \"" + fuzz::show(bytes) + "\"";
    if (valid != reference_utf8(bytes)) {
        run.fail(valid ? "invalid UTF-8 accepted" : "valid UTF-8 refused", context);
    }
    const auto decoded = orvalis::ftp::decode_client_text(bytes);
    const auto cp949 = orvalis::ftp::cp949_to_utf8(bytes);
    if (valid) {
        if (!decoded || *decoded != bytes) run.fail("valid UTF-8 not kept as it is", context);
    } else if (decoded != cp949) {
        run.fail("non-UTF-8 not read as CP949", context);
    }
    if (decoded && !reference_utf8(*decoded)) run.fail("decoded text is not UTF-8", context + " -> " + fuzz::show(*decoded));
    if (cp949) {
        // CP949 maps one to one: the text encodes back to the same bytes.
        const auto back = utf8_to_cp949(*cp949);
        if (!back || *back != bytes) {
            run.fail("CP949 reading does not encode back", context + " -> " + fuzz::show(*cp949));
        }
        if (cp949->find("\xEF\xBF\xBD") != std::string::npos) run.fail("replacement character in a name", context);
    }
}

void check_korean_round_trip(fuzz::Run& run, fuzz::Rng& rng) {
    const std::string text = random_korean(rng, 1 + rng.below(16));
    const auto encoded = utf8_to_cp949(text);
    if (!encoded) {
        run.fail("Hangul syllables without CP949 form", fuzz::show(text));
        return;
    }
    const auto decoded = orvalis::ftp::decode_client_text(*encoded);
    // CP949 bytes that happen to be valid UTF-8 are read as UTF-8, by design.
    const std::string expected = orvalis::ftp::is_valid_utf8(*encoded) ? *encoded : text;
    if (decoded != expected) {
        run.fail("Korean name does not survive CP949",
                 "text \"" + fuzz::show(text) + "\" bytes \"" + fuzz::show(*encoded) + "\" -> \"" +
                     fuzz::show(decoded.value_or("<none>")) + "\"");
    }
}

void check_log_safe(fuzz::Run& run, const std::string& bytes) {
    const std::string safe = orvalis::log_safe(bytes);
    const std::string context = "bytes \"" + fuzz::show(bytes) + "\" -> \"" + fuzz::show(safe) + "\"";
    if (!reference_utf8(safe)) run.fail("log text is not UTF-8", context);
    bool has_control = false;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const auto c = static_cast<unsigned char>(safe[i]);
        // C0, DEL, and C1 (U+0080..U+009F, "\xC2\x80".."\xC2\x9F").
        if (c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < safe.size() && static_cast<unsigned char>(safe[i + 1]) < 0xA0)) {
            has_control = true;
        }
    }
    if (has_control) run.fail("control byte reaches the log", context);
    if (safe.size() > 4 * bytes.size()) run.fail("log text grows more than four times", context);
    bool plain = reference_utf8(bytes);
    for (std::size_t i = 0; plain && i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7F || (c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 0xA0))
            plain = false;
    }
    if (plain && safe != bytes) run.fail("printable UTF-8 changed on its way to the log", context);
}

}  // namespace

int main(int argc, char** argv) {
    fuzz::Run run(argc, argv, "fuzz_command_line", 3);
    while (run.next()) {
        auto& rng = run.rng();
        // Many inputs per case keep the per-case overhead small; a failure
        // still names the case that replays it.
        for (int i = 0; i < 64; ++i) {
            const std::string input = random_input(rng);
            if (run.verbose()) std::printf("input \"%s\"\n", fuzz::show(input).c_str());
            check_parser(run, input);
            check_codec(run, input);
            check_log_safe(run, input);
        }
        check_korean_round_trip(run, rng);
    }
    return run.finish();
}
