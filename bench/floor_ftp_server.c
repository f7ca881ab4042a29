/* The least an FTP server can do to take an upload: the bench's floor.
 *
 * One client at a time, blocking calls, fixed replies, any user and
 * password, the file written under its own name straight into the folder
 * (no temporary name, no log, no checks beyond keeping names inside the
 * folder). Nobody would run this as a server: it measures what the client,
 * the kernel and loopback cost on this machine when the server costs
 * almost nothing, so that a goal no server can reach shows as such.
 *
 *   floor_ftp_server PORT FOLDER PASSIVE_FIRST PASSIVE_LAST
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

static void reply(int fd, const char* text) {
    size_t left = strlen(text);
    while (left) {
        ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= (size_t)n;
    }
}

/* One line without its CR LF; 0 at the end of the connection. */
static int read_line(int fd, char* line, size_t size, char* buf, size_t* have) {
    for (;;) {
        char* end = memchr(buf, '\n', *have);
        if (end) {
            size_t len = (size_t)(end - buf);
            size_t keep = len < size ? len : size - 1;
            memcpy(line, buf, keep);
            line[keep] = 0;
            if (keep && line[keep - 1] == '\r') line[keep - 1] = 0;
            *have -= len + 1;
            memmove(buf, end + 1, *have);
            return 1;
        }
        if (*have == 4096) *have = 0; /* an overlong line is dropped */
        ssize_t n = read(fd, buf + *have, 4096 - *have);
        if (n <= 0) return 0;
        *have += (size_t)n;
    }
}

static int listen_on(int port, int backlog) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, backlog) != 0) {
        close(s);
        return -1;
    }
    return s;
}

static void serve(int control, const char* folder, int first, int last) {
    char buf[4096], line[1024], text[256], path[4096];
    size_t have = 0;
    int pasv = -1, next = first;
    static char data[1 << 17];
    reply(control, "220 floor\r\n");
    while (read_line(control, line, sizeof line, buf, &have)) {
        char* arg = strchr(line, ' ');
        if (arg) *arg++ = 0;
        if (!strcasecmp(line, "USER")) reply(control, "331 Password.\r\n");
        else if (!strcasecmp(line, "PASS")) reply(control, "230 In.\r\n");
        else if (!strcasecmp(line, "TYPE")) reply(control, "200 Type.\r\n");
        else if (!strcasecmp(line, "PWD")) reply(control, "257 \"/\"\r\n");
        else if (!strcasecmp(line, "CWD")) reply(control, "250 Here.\r\n");
        else if (!strcasecmp(line, "QUIT")) { reply(control, "221 Bye.\r\n"); break; }
        else if (!strcasecmp(line, "PASV")) {
            if (pasv >= 0) close(pasv);
            pasv = -1;
            int port = 0;
            for (int i = 0; i <= last - first && pasv < 0; ++i) {
                port = next;
                next = next == last ? first : next + 1;
                pasv = listen_on(port, 1);
            }
            snprintf(text, sizeof text, "227 Passive (127,0,0,1,%d,%d).\r\n", port / 256, port % 256);
            reply(control, pasv >= 0 ? text : "425 No port.\r\n");
        } else if (!strcasecmp(line, "STOR") && arg && pasv >= 0 && !strchr(arg, '/') && strcmp(arg, "..") &&
                   strcmp(arg, ".")) {
            int conn = accept(pasv, NULL, NULL);
            close(pasv);
            pasv = -1;
            snprintf(path, sizeof path, "%s/%s", folder, arg);
            int file = conn >= 0 ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
            if (file < 0) {
                if (conn >= 0) close(conn);
                reply(control, "550 No.\r\n");
                continue;
            }
            reply(control, "150 Go.\r\n");
            ssize_t n;
            int ok = 1;
            while ((n = read(conn, data, sizeof data)) > 0) {
                if (write(file, data, (size_t)n) != n) ok = 0;
            }
            close(conn);
            if (close(file) != 0) ok = 0;
            reply(control, ok && n == 0 ? "226 Done.\r\n" : "451 Failed.\r\n");
        } else reply(control, "502 No.\r\n");
    }
    if (pasv >= 0) close(pasv);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s PORT FOLDER PASSIVE_FIRST PASSIVE_LAST\n", argv[0]);
        return 2;
    }
    int listener = listen_on(atoi(argv[1]), 16);
    if (listener < 0) {
        perror("listen");
        return 1;
    }
    for (;;) {
        int control = accept(listener, NULL, NULL);
        if (control < 0) continue;
        int on = 1;
        setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serve(control, argv[2], atoi(argv[3]), atoi(argv[4]));
        close(control);
    }
}
