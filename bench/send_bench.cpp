// Sends one batch of attachments (1 GiB by default) to a local SMTP sink that discards what it
// gets: through SendMail and through the curl command line uploading the very message SendMail
// sent (recorded by the sink in a first, unmeasured send), alternately for a number of rounds,
// then once through s-nail. Reports each run's wall time and peak memory (maximum resident set
// size of its process), the medians, and the ratio of SendMail's median to curl's.
//
//     send_bench [MiB] [starttls] [rounds]   MiB default 1024, split into files of at most
//                                   128 MiB; with starttls every sender upgrades the connection
//                                   with STARTTLS and verifies the sink's certificate (made with
//                                   the openssl command); rounds default 3
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "config/clsINI.h"
#include "delivery/SendMail.h"
#include "log/MailLog.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFileMiB = 128;

// --- the sink: one connection at a time, just enough SMTP for both senders ------------------

// One client connection, plain until STARTTLS.
struct Peer {
    int fd;
    SSL_CTX* tls;  // null: STARTTLS is not offered
    SSL* ssl = nullptr;

    ssize_t Read(char* buffer, std::size_t size) {
        return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : ::read(fd, buffer, size);
    }
    void Upgrade() {
        ssl = SSL_new(tls);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) std::fprintf(stderr, "sink: TLS handshake failed\n");
    }
    ~Peer() {
        if (ssl) SSL_free(ssl);
    }
};

void Reply(Peer& peer, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    if ((peer.ssl ? SSL_write(peer.ssl, text, n) : ::write(peer.fd, text, n)) < 0)
        std::perror("sink write");
}

// Where the sink keeps what it received: the first message's data, as it came over the wire
// (nothing in it needs dot-stuffing: base64 lines, boundaries and headers never begin with "."),
// and one line a message with its length, to show that every sender sent the same message.
struct Record {
    std::FILE* first = nullptr;  // closed once the first message has ended
    std::FILE* lengths = nullptr;
};

// Reads until the end of the message data ("\r\n.\r\n"), keeping only what `record` asks for;
// what follows stays in `pending`. The last bytes of each read are kept to find an end that
// straddles two reads. Returns the length of the data, without its end.
std::size_t ReceiveData(Peer& peer, std::string& pending, std::FILE* keep) {
    static char buffer[1 << 20];
    constexpr std::string_view kEnd = "\r\n.\r\n";
    std::string tail = "\r\n";  // the end of the DATA line: an empty message ends at once
    std::size_t length = 0;
    auto take = [&](const char* data, std::size_t n) {
        if (keep != nullptr) std::fwrite(data, 1, n, keep);
        length += n;
    };
    for (;;) {
        const ssize_t n = peer.Read(buffer, sizeof buffer);
        if (n <= 0) return length;
        const std::string_view chunk(buffer, n);
        const std::string seam = tail + std::string(chunk.substr(0, kEnd.size() - 1));
        if (auto at = seam.find(kEnd); at != std::string::npos) {
            // The end began in the tail already taken; the data ends with the end's CR LF.
            const long more = static_cast<long>(at + 2) - static_cast<long>(tail.size());
            if (more > 0) take(buffer, static_cast<std::size_t>(more));
            if (more < 0 && keep != nullptr) std::fseek(keep, more, SEEK_CUR);
            if (more < 0) length -= std::min(length, static_cast<std::size_t>(-more));
            pending.assign(chunk.substr(at + kEnd.size() - tail.size()));
            return length;
        }
        if (auto* hit = static_cast<const char*>(::memmem(buffer, n, kEnd.data(), kEnd.size()))) {
            take(buffer,
                 static_cast<std::size_t>(hit - buffer) + 2);  // the data ends with its CR LF
            pending.assign(hit + kEnd.size(), static_cast<const char*>(buffer + n));
            return length;
        }
        take(buffer, static_cast<std::size_t>(n));
        tail = (tail + std::string(chunk.substr(n > 4 ? n - 4 : 0)));
        tail = tail.substr(tail.size() - 4);
    }
}

void ServeConnection(Peer& peer, Record& record) {
    Reply(peer, "220 sink ESMTP\r\n");
    std::string pending;
    char buffer[4096];
    bool plainPrompt = false;
    for (;;) {
        auto eol = pending.find("\r\n");
        if (eol == std::string::npos) {
            ssize_t n = peer.Read(buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, n);
            continue;
        }
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 2);
        std::string verb = line.substr(0, 4);
        for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (plainPrompt) {
            plainPrompt = false;
            Reply(peer, "235 ok\r\n");
        } else if (verb == "EHLO" && peer.tls && !peer.ssl)
            Reply(peer, "250-sink\r\n250 STARTTLS\r\n");
        else if (verb == "EHLO")
            Reply(peer, "250-sink\r\n250-AUTH PLAIN\r\n250-SIZE\r\n250 8BITMIME\r\n");
        else if (verb == "STAR") {
            Reply(peer, "220 go ahead\r\n");
            peer.Upgrade();
        } else if (line == "AUTH PLAIN" || line == "auth plain") {
            plainPrompt = true;
            Reply(peer, "334 \r\n");
        } else if (verb == "AUTH")
            Reply(peer, "235 ok\r\n");
        else if (verb == "DATA") {
            Reply(peer, "354 go\r\n");
            const std::size_t length = ReceiveData(peer, pending, record.first);
            if (record.first != nullptr) {
                std::fflush(record.first);
                if (::ftruncate(fileno(record.first), std::ftell(record.first)) != 0)
                    std::perror("sink record");
                std::fclose(record.first);
                record.first = nullptr;
            }
            std::fprintf(record.lengths, "%zu\n", length);
            std::fflush(record.lengths);
            Reply(peer, "250 ok\r\n");
        } else if (verb == "QUIT") {
            Reply(peer, "221 bye\r\n");
            return;
        } else
            Reply(peer, "250 ok\r\n");
    }
}

[[noreturn]] void RunSink(int listener, SSL_CTX* tls, const fs::path& first,
                          const fs::path& lengths) {
    Record record{std::fopen(first.c_str(), "w"), std::fopen(lengths.c_str(), "w")};
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        {
            Peer peer{fd, tls};
            ServeConnection(peer, record);
        }
        ::close(fd);
    }
}

// A CA and a certificate for 127.0.0.1 signed by it, in `folder`; the sink's TLS context.
SSL_CTX* MakeTls(const fs::path& folder) {
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    const std::string commands =
        "cd '" + folder.string() + "' && openssl req -x509" + key +
        " -keyout ca.key -out ca.pem -subj /CN=bench-ca"
        " 2>/dev/null && openssl req" +
        key +
        " -keyout sink.key -out sink.csr -subj /CN=127.0.0.1 2>/dev/null &&"
        " printf 'subjectAltName=IP:127.0.0.1\\n' > sink.ext && openssl x509 -req -in sink.csr -CA "
        "ca.pem"
        " -CAkey ca.key -CAcreateserial -days 2 -extfile sink.ext -out sink.pem 2>/dev/null";
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    if (std::system(commands.c_str()) != 0 ||
        SSL_CTX_use_certificate_file(tls, (folder / "sink.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, (folder / "sink.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "send_bench: cannot make the sink's certificate\n");
        std::exit(1);
    }
    return tls;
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
    double cpuSeconds;  // user and system time of the sender's process, what load does not stretch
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
    const auto cpu = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return {took.count(), cpu(usage.ru_utime) + cpu(usage.ru_stime), usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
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

int SendWithSendMail(const fs::path& app, const fs::path& mail,
                     const std::vector<std::string>& files) {
    SystemClock clock;
    MailLog log(app, clock);
    clsINI ini;
    ini.FileName(app / "options.ini");
    std::optional<Batch> batch = Batch::OpenPath((mail / "to@example.com").string());
    if (!batch) return 1;
    for (const std::string& name : files) batch->Add(name);
    OAuthTokens tokens(clock);
    const std::string result =
        SendMail("to@example.com", LongestFileName(files), *batch, ini, log, tokens).Text;
    if (result != "ok") std::fprintf(stderr, "SendMail: %s\n", result.c_str());
    return result == "ok" ? 0 : 1;
}

int SendWithSnail(int port, const fs::path& caFile, const fs::path& batch,
                  const std::vector<std::string>& files) {
    std::vector<std::string> args = {
        "s-nail",
        "-:/",
        "-#",
        "-Sv15-compat",
        "-Sttycharset=utf-8",
        "-Smta=smtp://quorvel:secret@127.0.0.1:" + std::to_string(port),
        "-Ssmtp-auth=plain",
        "-Sfrom=sender@example.com",
        "-s",
        files.back()};
    if (!caFile.empty()) {
        args.insert(args.end(), {"-Ssmtp-use-starttls", "-Stls-ca-file=" + caFile.string(),
                                 "-Stls-ca-no-defaults"});
    }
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

// The curl command line uploading the message in `message` as it is, after the same login and
// envelope as SendMail's (the recipient, then the sender as the blind copy).
int SendWithCurl(int port, const fs::path& caFile, const fs::path& message) {
    std::vector<std::string> args = {"curl",          "-sS",
                                     "--url",         "smtp://127.0.0.1:" + std::to_string(port),
                                     "--user",        "quorvel:secret",
                                     "--mail-from",   "sender@example.com",
                                     "--mail-rcpt",   "to@example.com",
                                     "--mail-rcpt",   "sender@example.com",
                                     "--upload-file", message.string()};
    if (!caFile.empty()) args.insert(args.end(), {"--ssl-reqd", "--cacert", caFile.string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("curl", argv.data());
    std::perror("curl");
    return 127;
}

void Report(const char* who, const Run& run, std::size_t mib) {
    std::printf("%-10s %8.2f s %8.1f MiB/s   CPU %6.2f s   peak RSS %7.1f MiB   exit %d\n", who,
                run.seconds, mib / run.seconds, run.cpuSeconds, run.peakKiB / 1024.0, run.status);
    std::fflush(stdout);
}

Run Median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run median = runs[runs.size() / 2];
    std::vector<double> cpu;
    for (const Run& run : runs)
        median.peakKiB = std::max(median.peakKiB, run.peakKiB), cpu.push_back(run.cpuSeconds);
    std::sort(cpu.begin(), cpu.end());
    median.cpuSeconds = cpu[cpu.size() / 2];
    return median;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const bool starttls = argc > 2 && std::string_view(argv[2]) == "starttls";
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    const fs::path root =
        fs::temp_directory_path() / ("quorvel-send-bench-" + std::to_string(::getpid()));
    const fs::path app = root / "app", mail = root / "mail", batch = mail / "to@example.com";
    const auto files = MakeBatch(batch, mib);
    fs::create_directories(app);
    const fs::path caFile = starttls ? app / "ca.pem" : fs::path();
    const fs::path message = root / "message.eml", lengths = root / "lengths";

    int port = 0;
    const int listener = Listen(port);
    SSL_CTX* tls = starttls ? MakeTls(app) : nullptr;
    const pid_t sink = ::fork();
    if (sink == 0) RunSink(listener, tls, message, lengths);
    ::close(listener);

    std::ofstream(app / "options.ini")
        << "[Main]\nMail=sender@example.com\nSignature=bench\n[SMTP]\n"
        << "Server=127.0.0.1\nPort=" << port << "\nUser=quorvel\nPassword=secret\n"
        << "Timeout=30\n"
        << (starttls ? "Security=starttls\nCAFile=ca.pem\n" : "");
    std::printf("batch: %zu files, %zu MiB%s, %d rounds; load average %s", files.size(), mib,
                starttls ? ", STARTTLS" : "", rounds, ReadAll("/proc/loadavg").c_str());
    // The first send, not measured, leaves the message for curl and the files in the page cache.
    const auto sendMail = [&] { return SendWithSendMail(app, mail, files); };
    const auto curl = [&] { return SendWithCurl(port, caFile, message); };
    Report("(warm-up)", Measure(sendMail), mib);
    std::vector<Run> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        // Alternately first, so that neither always follows the other's leftovers.
        if (round % 2 == 0) ours.push_back(Measure(sendMail));
        theirs.push_back(Measure(curl));
        if (round % 2 != 0) ours.push_back(Measure(sendMail));
        Report("SendMail", ours.back(), mib);
        Report("curl", theirs.back(), mib);
    }
    const Run snail = Measure([&] { return SendWithSnail(port, caFile, batch, files); });
    Report("s-nail", snail, mib);

    std::printf("medians of %d (peak RSS: the highest)\n", rounds);
    const Run ourMedian = Median(ours), curlMedian = Median(theirs);
    Report("SendMail", ourMedian, mib);
    Report("curl", curlMedian, mib);
    std::printf("SendMail / curl: %.2f wall, %.2f CPU   load average %s",
                ourMedian.seconds / curlMedian.seconds,
                ourMedian.cpuSeconds / curlMedian.cpuSeconds, ReadAll("/proc/loadavg").c_str());
    // Every message but s-nail's (its own headers and encoder) has the recorded message's length.
    std::string received = ReadAll(lengths);
    std::replace(received.begin(), received.end(), '\n', ' ');
    std::printf("message lengths as received: %s\n", received.c_str());

    ::kill(sink, SIGTERM);
    ::waitpid(sink, nullptr, 0);
    fs::remove_all(root);
    return 0;
}
