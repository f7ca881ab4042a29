#include "single_instance.h"

#include "platform/instance_channel.h"
#include "platform/single_instance_key.h"
#include "log/logger.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QSharedMemory>
#include <QString>
#include <QSystemTrayIcon>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvalis {
namespace {

using namespace std::chrono_literals;

// The process-wide guard handle, alive from a successful check until quit.
std::unique_ptr<QSharedMemory>& guard() {
    static std::unique_ptr<QSharedMemory> handle;
    return handle;
}

// The running instance's end of the second starts' channel.
std::unique_ptr<platform::InstanceChannel>& channel() {
    static std::unique_ptr<platform::InstanceChannel> handle;
    return handle;
}

// What a second start asks, and what the running instance answers: its
// window came to the front (no tray), or it was left to the tray.
constexpr const char* kShowRequest = "show";
constexpr const char* kShownAnswer = "shown";
constexpr const char* kTrayAnswer = "tray";
// How long the running instance's GUI thread may take to answer (it may be
// stopping a server), and how long a second start waits for the answer.
constexpr auto kGuiAnswerLimit = 2s;
constexpr auto kAskLimit = 3s;

// The duplicate-start notice: where the running instance has a tray it says
// it can be found there; where it has none, that its window has been
// brought to the front (or nothing more, when it did not answer).
QString duplicate_start_notice(const std::optional<std::string>& answer) {
    const QString running = QStringLiteral("Orvalis Scan Utility가 이미 실행 중입니다.");
    if (answer == kShownAnswer) return running + QStringLiteral("\n실행 중인 창을 앞으로 가져왔습니다.");
    // No answer (an instance that is busy, or from before the channel):
    // this desktop's own tray decides.
    const bool tray = answer && !answer->empty() ? *answer == kTrayAnswer : QSystemTrayIcon::isSystemTrayAvailable();
    if (tray) return running + QStringLiteral("\n시스템 트레이에서 찾을 수 있습니다.");
    return running;
}

}  // namespace

bool check_single_instance(bool startup_mode) {
    Logger log;
    try {
        log = get_logger("main");
    } catch (...) {
    }
    auto info = [&](const std::string& s) {
        if (log) log->info("{}", s);
    };
    auto warn = [&](const std::string& s) {
        if (log) log->warn("{}", s);
    };

    info("🔍 단일 인스턴스 체크 시작");
    info(std::string("현재 모드: ") + (startup_mode ? "자동실행" : "수동실행"));

    // A segment left behind by a crashed owner outlives it here (System V):
    // attaching and detaching a segment nobody else holds removes it, while
    // a live instance keeps its own attachment.
    const QString key = QString::fromStdString(platform::single_instance_native_key(kSingleInstanceKey));
    try {
        QSharedMemory stale;
        stale.setNativeKey(key);
        if (stale.attach()) {
            stale.detach();
            info("이전 인스턴스의 남은 공유 메모리 정리함");
        }
    } catch (const std::exception& e) {
        info(std::string("공유 메모리 정리 중 예외 (정상): ") + e.what());
    }

    auto handle = std::make_unique<QSharedMemory>();
    handle->setNativeKey(key);
    if (!handle->create(1)) {
        warn("❌ 다른 Orvalis Scan Utility 인스턴스가 이미 실행 중임을 감지");
        info("공유 메모리 키로 중복 실행 확인됨");
        if (!startup_mode) {
            const auto answer = platform::ask_running_instance(kSingleInstanceKey, kShowRequest, kAskLimit);
            info("실행 중인 인스턴스의 응답: " + answer.value_or("(없음)"));
            const QString notice = duplicate_start_notice(answer);
            info("일반 모드이므로 사용자에게 중복 실행 알림 표시: " + QString(notice).replace('\n', ' ').toStdString());
            QMessageBox::warning(nullptr, QStringLiteral("실행 중"), notice);
        } else {
            info("자동실행 모드이므로 메시지 박스 표시하지 않음");
        }
        return false;
    }
    info("✅ 단일 인스턴스 체크 통과 - 새로운 인스턴스 실행 허용");
    info("공유 메모리 생성 성공");
    guard() = std::move(handle);
    return true;
}

bool listen_for_second_starts(QObject* context, std::function<bool()> on_second_start) {
    auto log = get_logger("main");
    // Runs on the channel's thread; the answer comes from the GUI thread,
    // which may be busy: the wait is bounded, and a request that finds the
    // window gone (its queued call dropped with it) gets no answer.
    auto show = std::make_shared<std::function<bool()>>(std::move(on_second_start));
    auto handler = [context, show](const std::string& request) {
        if (request != kShowRequest) return std::string();
        auto promise = std::make_shared<std::promise<bool>>();
        auto future = promise->get_future();
        QMetaObject::invokeMethod(
            context, [promise, show] { promise->set_value((*show)()); }, Qt::QueuedConnection);
        if (future.wait_for(kGuiAnswerLimit) != std::future_status::ready) return std::string();
        try {
            return std::string(future.get() ? kShownAnswer : kTrayAnswer);
        } catch (const std::future_error&) {
            return std::string();
        }
    };
    std::error_code ec;
    channel() = platform::InstanceChannel::listen(kSingleInstanceKey, std::move(handler), ec);
    if (!channel()) {
        log->warn("다른 실행을 알리는 채널을 열지 못함: {}", ec.message());
        return false;
    }
    return true;
}

void cleanup_shared_memory() {
    // Before the window goes: the channel's requests reach it.
    channel().reset();
    auto& handle = guard();
    if (handle) {
        if (handle->isAttached()) handle->detach();
        handle.reset();
    }
    console_print("Shared memory cleaned up");
}

}  // namespace orvalis
