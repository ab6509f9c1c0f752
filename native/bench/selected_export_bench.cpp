// A 100 MiB export sent to the headless runner as the page sends it (a JSON array of numbers)
// and written through write_selected_export, against writing the same bytes straight to a
// file with the same synchronised temporary-and-rename steps. Reports the runner's peak
// resident memory against the payload size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"

namespace fs = std::filesystem;

namespace {

// 100 × 1,048,576 bytes. The count of blocks sent and the byte count looked for in the answer are
// written out separately below and must change with it.
constexpr std::size_t kPayload = 104857600;

struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp replaces the X's in place, so it needs a writable string; canonical then
        // resolves symbolic links in the temporary path.
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-export-bench-XXXXXX").string();
        path = fs::canonical(::mkdtemp(tmpl.data()));
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Random bytes as the page's JSON text: one 1 MiB block of elements, repeated.
const std::string& element_block() {
    // Built on the first call and kept. The fixed seed gives the same text on each run. An element
    // averages about 3.6 characters with its comma, so the 100 MiB payload travels as roughly 357
    // MiB of JSON.
    static const std::string block = [] {
        std::mt19937 rng(11);
        std::string text;
        for (int i = 0; i < (1 << 20); ++i) text += std::to_string(rng() % 256) + ",";
        return text;
    }();
    return block;
}

// write may take fewer bytes than asked, so the rest is sent from where it stopped.
void write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0) return;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void BM_Export100MiB_Ours(benchmark::State& st) {
    Folder folder;
    const fs::path dest = folder.path / "export.bin";
    const std::string& block = element_block();
    double peak_mib = 0;
    std::string answer;
    for (auto _ : st) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return st.SkipWithError("pipe");
        const pid_t pid = ::fork();
        // The child takes the pipes as stdin and stdout. It must close its copy of to_child[1], or
        // it would hold its own input open and not see the end of it.
        if (pid == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::execl(PELMIRAN_BIN_DIR "/pelmiran-invoke", "pelmiran-invoke", nullptr);
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        // Three lines of input: the folder is allowed, the destination is granted as a save
        // dialog's choice, and the export command is begun with its contents array left open for
        // the blocks.
        std::string head =
            pelmiran::json_text(pelmiran::Json{{"command", "allow_workspace_path"},
                                               {"args", {{"path", folder.path.string()}}}}) +
            "\n" +
            pelmiran::json_text(pelmiran::Json{{"grant", dest.string()}, {"dialog", "save"}}) +
            "\n{\"command\":\"write_selected_export\",\"args\":{\"path\":" +
            pelmiran::json_text(pelmiran::Json(dest.string())) + ",\"contents\":[";
        write_all(to_child[1], head.data(), head.size());
        // 100 blocks of 1 Mi elements each: exactly 100 MiB; the last comma becomes "]".
        for (int i = 0; i < 100; ++i) {
            if (i < 99) {
                write_all(to_child[1], block.data(), block.size());
            } else {
                write_all(to_child[1], block.data(), block.size() - 1);
                // Four bytes: the array, the args object and the command object are closed, and
                // the newline ends the line.
                write_all(to_child[1], "]}}\n", 4);
            }
        }
        ::close(to_child[1]);
        answer.clear();
        char buf[4096];
        // The parent has closed its write end, so the runner sees the end of its input; this reads
        // until the runner's output closes.
        for (ssize_t n; (n = ::read(from_child[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
        ::close(from_child[0]);
        int status = 0;
        // wait4 gives the usage of this one child, where getrusage would mix in the earlier
        // iterations' children. The figure reported is the last iteration's.
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
        if (answer.find("\"bytes_written\":104857600") == std::string::npos)
            return st.SkipWithError(("unexpected answer: " + answer.substr(0, 300)).c_str());
    }
    st.counters["payload_MiB"] = kPayload / 1048576.0;
    st.counters["peak_rss_MiB"] = peak_mib;
    // A peak of 150 MiB would read as 1.5.
    st.counters["rss_per_payload"] = peak_mib / (kPayload / 1048576.0);
}
BENCHMARK(BM_Export100MiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Export100MiB_Baseline(benchmark::State& st) {
    Folder folder;
    // Filled before the loop, so only the writing is timed.
    std::vector<unsigned char> bytes(kPayload);
    std::mt19937 rng(11);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    const fs::path dest = folder.path / "export.bin", temp = folder.path / ".tmp-export";
    for (auto _ : st) {
        // O_EXCL succeeds on each iteration because the rename below has moved the previous
        // temporary file away.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // The data is synchronised before the rename, so the final name does not appear ahead of
        // its contents.
        write_all(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ::fsync(fd);
        ::rename(temp.c_str(), dest.c_str());
        ::close(fd);
        // The rename is a change to the directory, so the directory needs an fsync of its own to
        // make it durable.
        const int dir = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(dir);
        ::close(dir);
    }
    st.counters["payload_MiB"] = kPayload / 1048576.0;
}
BENCHMARK(BM_Export100MiB_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
