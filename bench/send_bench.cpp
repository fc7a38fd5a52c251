// Sends one batch of attachments (1 GiB by default) to a local SMTP sink that discards what it
// gets, once through SendMail and once through s-nail, and reports each sender's wall time and
// peak memory (maximum resident set size of its process).
//
//     send_bench [MiB]      default 1024, split into files of at most 128 MiB
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "log/MailLog.h"
#include "mail/SendMail.h"
#include "settings/clsINI.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFileMiB = 128;

// --- the sink: one connection at a time, just enough SMTP for both senders ------------------

void Reply(int fd, const char* text) {
    if (::write(fd, text, std::strlen(text)) < 0) std::perror("sink write");
}

// Reads until the end of the message data ("\r\n.\r\n"), discarding it; what follows stays in
// `pending`. The last bytes of each read are kept to find an end that straddles two reads.
void DiscardData(int fd, std::string& pending) {
    static char buffer[1 << 20];
    constexpr std::string_view kEnd = "\r\n.\r\n";
    std::string tail = "\r\n";  // the end of the DATA line: an empty message ends at once
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        const std::string_view chunk(buffer, n);
        const std::string seam = tail + std::string(chunk.substr(0, kEnd.size() - 1));
        if (auto at = seam.find(kEnd); at != std::string::npos) {
            pending.assign(chunk.substr(at + kEnd.size() - tail.size()));
            return;
        }
        if (auto* hit = static_cast<const char*>(::memmem(buffer, n, kEnd.data(), kEnd.size()))) {
            pending.assign(hit + kEnd.size(), static_cast<const char*>(buffer + n));
            return;
        }
        tail = (tail + std::string(chunk.substr(n > 4 ? n - 4 : 0)));
        tail = tail.substr(tail.size() - 4);
    }
}

void ServeConnection(int fd) {
    Reply(fd, "220 sink ESMTP\r\n");
    std::string pending;
    char buffer[4096];
    bool plainPrompt = false;
    for (;;) {
        auto eol = pending.find("\r\n");
        if (eol == std::string::npos) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, n);
            continue;
        }
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 2);
        std::string verb = line.substr(0, 4);
        for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (plainPrompt) { plainPrompt = false; Reply(fd, "235 ok\r\n"); }
        else if (verb == "EHLO") Reply(fd, "250-sink\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n");
        else if (line == "AUTH PLAIN" || line == "auth plain") { plainPrompt = true; Reply(fd, "334 \r\n"); }
        else if (verb == "AUTH") Reply(fd, "235 ok\r\n");
        else if (verb == "DATA") { Reply(fd, "354 go\r\n"); DiscardData(fd, pending); Reply(fd, "250 ok\r\n"); }
        else if (verb == "QUIT") { Reply(fd, "221 bye\r\n"); return; }
        else Reply(fd, "250 ok\r\n");
    }
}

[[noreturn]] void RunSink(int listener) {
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        ServeConnection(fd);
        ::close(fd);
    }
}

int Listen(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("sink");
        std::exit(1);
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// --- the senders ----------------------------------------------------------------------------

struct Run {
    double seconds;
    long peakKiB;
    int status;
};

// Runs `body` in a child process and measures it.
template <typename Body>
Run Measure(Body body) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) std::_Exit(body());
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {took.count(), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::vector<std::string> MakeBatch(const fs::path& folder, std::size_t totalMiB) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    std::string block(kMiB, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7919) >> 3);
    for (std::size_t done = 0, n = 1; done < totalMiB; ++n) {
        const std::size_t size = std::min(kFileMiB, totalMiB - done);
        files.push_back("part" + std::to_string(n) + ".bin");
        std::ofstream out(folder / files.back(), std::ios::binary);
        for (std::size_t m = 0; m < size; ++m) out.write(block.data(), block.size());
        done += size;
    }
    return files;
}

int SendWithSendMail(const fs::path& app, const fs::path& mail, const std::vector<std::string>& files) {
    SystemClock clock;
    MailLog log(app, clock);
    clsINI ini;
    ini.FileName(app / "options.ini");
    const std::string result = SendMail("to@example.com", LongestFileName(files), "to@example.com",
                                        mail.string(), files, ini, log);
    if (result != "ok") std::fprintf(stderr, "SendMail: %s\n", result.c_str());
    return result == "ok" ? 0 : 1;
}

int SendWithSnail(int port, const fs::path& batch, const std::vector<std::string>& files) {
    std::vector<std::string> args = {"s-nail", "-:/", "-#", "-Sv15-compat", "-Sttycharset=utf-8",
                                     "-Smta=smtp://quorvel:secret@127.0.0.1:" + std::to_string(port),
                                     "-Ssmtp-auth=plain", "-Sfrom=sender@example.com", "-s", files.back()};
    for (const auto& f : files) {
        args.push_back("-a");
        args.push_back((batch / f).string());
    }
    args.push_back("to@example.com");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::FILE* body = std::tmpfile();
    std::fputs("Attachments\n", body);
    std::rewind(body);
    ::dup2(fileno(body), 0);
    ::execvp("s-nail", argv.data());
    std::perror("s-nail");
    return 127;
}

void Report(const char* who, const Run& run, std::size_t mib) {
    std::printf("%-10s %8.2f s %8.1f MiB/s   peak RSS %7.1f MiB   exit %d\n", who, run.seconds,
                mib / run.seconds, run.peakKiB / 1024.0, run.status);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const fs::path root = fs::temp_directory_path() / ("quorvel-send-bench-" + std::to_string(::getpid()));
    const fs::path app = root / "app", mail = root / "mail", batch = mail / "to@example.com";
    const auto files = MakeBatch(batch, mib);

    int port = 0;
    const int listener = Listen(port);
    const pid_t sink = ::fork();
    if (sink == 0) RunSink(listener);
    ::close(listener);

    fs::create_directories(app);
    std::ofstream(app / "options.ini") << "[Main]\nMail=sender@example.com\nSignature=bench\n[SMTP]\n"
                                       << "Server=127.0.0.1\nPort=" << port << "\nUser=quorvel\nPassword=secret\n"
                                       << "Timeout=30\n";
    std::printf("batch: %zu files, %zu MiB\n", files.size(), mib);
    Report("SendMail", Measure([&] { return SendWithSendMail(app, mail, files); }), mib);
    Report("s-nail", Measure([&] { return SendWithSnail(port, batch, files); }), mib);

    ::kill(sink, SIGTERM);
    ::waitpid(sink, nullptr, 0);
    fs::remove_all(root);
    return 0;
}
