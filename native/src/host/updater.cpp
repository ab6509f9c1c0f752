/*
 * Answers the page's updater commands. A check fetches the manifest and keeps the offer it finds;
 * an install downloads the kept offer's archive, verifies its signature and then replaces the
 * executable. Both work on a detached thread that owns the command and replies from there, so the
 * caller does not wait for the network. The threads share kept_ and installing_ under mutex_, and
 * an install needs an earlier check that found an update. The curl callbacks stop a transfer by
 * returning fewer bytes than they were given, and leave the reason in a flag.
 */
#include "host/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <curl/curl.h>

#include "app_log.h"
#include "fs_util/posix_file.h"
#include "updater/minisign.h"
#include "updater/update_install.h"

namespace pelmiran::host {

namespace fs = std::filesystem;

namespace {

// Limits the whole manifest request, unlike the connect timeout below. The archive download has no
// total limit, only the stall rule in download_to.
constexpr long kManifestTimeoutSeconds = 10;
constexpr long kConnectTimeoutSeconds = 10;
constexpr std::size_t kProgressBatch = 256 * 1024;

bool curl_ready() {
    // A function-local static is initialized once even when two workers arrive together. A failed
    // start is remembered too, and not tried again.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// Settings every updater request shares: https only, and a redirect only to https (the test
// build's loopback stand-in is reached over http, but never by a redirect).
void common_options(CURL* curl, const std::string& url, char* error_buffer,
                    bool allow_loopback_http) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, allow_loopback_http ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Requests run on worker threads, where curl must not use signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Pelmiran-Updater");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
}

// Curl leaves the buffer empty when it has no details, and then the general text for the code is
// used.
std::string curl_failure(CURLcode code, const char* buffer) {
    return buffer != nullptr && buffer[0] != '\0' ? std::string(buffer)
                                                  : std::string(curl_easy_strerror(code));
}

struct ManifestBody {
    std::string text;
    bool too_large = false;
};

// A chunk that would pass the limit is refused whole. Returning 0 for a chunk with data makes curl
// abort with a write error, so too_large records the real cause.
std::size_t collect_manifest(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<ManifestBody*>(user);
    const std::size_t n = size * count;
    if (body->text.size() + n > updater::kManifestLimit) {
        body->too_large = true;
        return 0;
    }
    body->text.append(data, n);
    return n;
}

Result<std::string> fetch_manifest(const std::string& url, bool allow_loopback_http) {
    PELMIRAN_TRY(updater::check_update_address(url, allow_loopback_http));
    if (!curl_ready()) return Err("Unable to start the network library");
    CurlHandle handle;
    if (!handle.curl) return Err("Unable to start the network library");
    char error_buffer[CURL_ERROR_SIZE] = {};
    ManifestBody body;
    common_options(handle.curl, url, error_buffer, allow_loopback_http);
    curl_easy_setopt(handle.curl, CURLOPT_TIMEOUT, kManifestTimeoutSeconds);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, collect_manifest);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(handle.curl);
    // Tested before `rc`, which would report the deliberate abort as a plain write error.
    if (body.too_large) return Err("Update manifest is larger than 1 MiB");
    if (rc != CURLE_OK)
        return Err("Unable to read the update manifest: " + curl_failure(rc, error_buffer));
    long status = 0;
    curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
    // Curl counts an HTTP error page as a successful transfer here, so the status is tested
    // separately before the body is used as a manifest.
    if (status != 200) return Err("The update manifest answered HTTP " + std::to_string(status));
    // `text` is a member of a local, which a plain return would copy.
    return std::move(body.text);
}

// The download: streamed into a private file, with "Started" once the size is known and
// "Progress" in batches of at most 256 KiB.
struct Download {
    int fd = -1;
    EventSink* events = nullptr;
    CURL* curl = nullptr;
    std::uint64_t received = 0;
    // Bytes already stored but not yet told to the page; report() sends them and starts again from
    // zero.
    std::uint64_t unreported = 0;
    bool started = false;
    bool too_large = false;
    int write_error = 0;

    // Sends one event once the pending bytes reach 262144. With chunks of 10000 bytes, 26 give
    // 260000 and stay silent, and the 27th sends chunkLength 270000. `all` sends a smaller
    // remainder at the end; nothing is sent for zero bytes.
    void report(bool all) {
        if (unreported == 0 || (!all && unreported < kProgressBatch)) return;
        events->emit_event(kUpdaterProgressEvent,
                           Json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
        unreported = 0;
    }
};

// Called from the first chunk, when the response headers have arrived and curl knows the length.
// Without a Content-Length curl gives -1, which the page receives as null. Later calls do nothing.
void announce_start(Download& d) {
    if (d.started) return;
    d.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(d.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    Json data = Json::object();
    data["contentLength"] = length >= 0 ? Json(static_cast<std::uint64_t>(length)) : Json(nullptr);
    d.events->emit_event(kUpdaterProgressEvent, Json{{"event", "Started"}, {"data", data}});
}

std::size_t store_download(char* data, std::size_t size, std::size_t count, void* user) {
    auto* d = static_cast<Download*>(user);
    const std::size_t n = size * count;
    announce_start(*d);
    // Counts the bytes that really arrive, so the limit also holds when the server announces no
    // size.
    if (d->received + n > kMaxUpdateArchive) {
        d->too_large = true;
        return 0;
    }
    // write_all answers 0 or an error number. The number is kept because curl would only report a
    // write error, and bytes that failed to store are not counted as received.
    if (int err = write_all(d->fd, std::string_view(data, n))) {
        d->write_error = err;
        return 0;
    }
    d->received += n;
    d->unreported += n;
    d->report(false);
    return n;
}

// Writes the archive to `fd`, which stays open and belongs to the caller. The events are emitted
// from the calling worker thread.
Status download_to(const std::string& url, int fd, EventSink& events, bool allow_loopback_http) {
    PELMIRAN_TRY(updater::check_update_address(url, allow_loopback_http));
    if (!curl_ready()) return Err("Unable to start the network library");
    CurlHandle handle;
    if (!handle.curl) return Err("Unable to start the network library");
    char error_buffer[CURL_ERROR_SIZE] = {};
    Download d;
    d.fd = fd;
    d.events = &events;
    d.curl = handle.curl;
    common_options(handle.curl, url, error_buffer, allow_loopback_http);
    // A status of 400 or above fails the transfer, so an error page is not stored as if it were
    // the archive.
    curl_easy_setopt(handle.curl, CURLOPT_FAILONERROR, 1L);
    // Lets curl refuse at once when the announced size is too large; store_download covers the
    // other cases.
    curl_easy_setopt(handle.curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(kMaxUpdateArchive));
    // A stalled transfer ends after a minute without progress; a slow one may take its time.
    curl_easy_setopt(handle.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle.curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, store_download);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &d);
    CURLcode rc = curl_easy_perform(handle.curl);
    // The flags come before the general `rc` test, since an abort from store_download shows there
    // only as a write error.
    if (d.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return Err("The update archive is larger than 512 MiB");
    if (d.write_error) return Err("Unable to store the update: " + os_error(d.write_error));
    if (rc != CURLE_OK)
        return Err("Unable to download the update: " + curl_failure(rc, error_buffer));
    // An empty body never reaches store_download, so "Started" is sent here to keep the order of
    // events.
    announce_start(d);
    d.report(true);
    if (int err = full_sync(fd)) return Err("Unable to store the update: " + os_error(err));
    // Tells the page that the download is complete, not the update: the signature check and the
    // installation still follow, and either may fail.
    events.emit_event(kUpdaterProgressEvent, Json{{"event", "Finished"}});
    return Ok();
}

// A private file for one download, removed when the attempt ends whatever its outcome.
struct DownloadFile {
    std::string path;
    std::optional<FileDescriptor> fd;
    // Closes the descriptor before removing the name. An empty path means no file was created.
    ~DownloadFile() {
        fd.reset();
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// An existing folder is no error for create_directories. lstat does not follow a link in the last
// part of the path, so a symbolic link in the folder's place is refused.
Status make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err("Unable to create the update folder: " + ec.message());
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Err("The update folder is not a folder: " + folder.string());
    ::chmod(folder.c_str(), 0700);
    return Ok();
}

// The thread is detached and nobody waits for it, so whatever `work` captures by pointer must
// outlive it. Once the thread has started, `call` must not be touched here, because the worker may
// already have answered and deleted it. If no thread can be started, the failure is answered on
// the calling thread.
void spawn_worker(std::function<void()> work, const CommandCall& call) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        call.reply(CommandAnswer::failure(std::string("Unable to start the updater: ") + e.what()));
    }
}

}  // namespace

// A relative XDG_CACHE_HOME is ignored. With /data/cache and the identifier "app" the result is
// /data/cache/app/updates; with the variable unset and HOME=/home/user it is
// /home/user/.cache/app/updates.
fs::path default_update_cache_folder(const std::string& identifier) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    if (cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".cache";
    }
    return base / identifier / "updates";
}

void HostUpdater::run(const std::string& command, CommandCall call) {
#if PELMIRAN_SYSTEM_PACKAGE
    // Installed from a system package: the package manager updates it, and the executable is
    // the package's file, never replaced from here.
    if (command == "check") return call.reply(CommandAnswer::success(Json{{"available", false}}));
    return call.reply(
        CommandAnswer::failure("This copy of Pelmiran is updated by the system's package manager"));
#endif
    if (command == "check") return check(std::move(call));
    if (command == "download_and_install") return download_and_install(std::move(call));
    // "download" and "install" are granted but the host offers only the combined step, so a
    // package is never installed apart from the verification that comes with its download.
    call.reply(CommandAnswer::failure("The updater installs only through download_and_install"));
}

void HostUpdater::check(CommandCall call) {
    // std::function needs a copyable callable, so the lambda captures a raw pointer. The worker
    // takes ownership in its first line, and its early returns then free the command.
    CommandCall* moved = new CommandCall(std::move(call));
    spawn_worker(
        [this, moved] {
            std::unique_ptr<CommandCall> call(moved);
            auto text = fetch_manifest(settings_.manifest_url, settings_.allow_loopback_http);
            if (!text.ok()) return call->reply(CommandAnswer::failure(text.error()));
            auto offer = updater::read_update_manifest(text.value(), settings_.running);
            if (!offer.ok()) return call->reply(CommandAnswer::failure(offer.error()));
            // Taken only after the network work, so a slow server does not hold up an install that
            // needs the same mutex.
            std::lock_guard lock(mutex_);
            if (!offer->has_value()) {
                // An earlier offer is dropped when the manifest has nothing newer to give. A
                // failed check returns above and leaves the earlier offer in place.
                kept_.reset();
                return call->reply(CommandAnswer::success(Json{{"available", false}}));
            }
            kept_ = std::move(**offer);
            log_info("Update " + kept_->version + " is available");
            call->reply(CommandAnswer::success(
                Json{{"available", true}, {"version", kept_->version}, {"body", kept_->notes}}));
        },
        *moved);
}

// Claims the install under the lock before any work starts, so a second request is refused while
// the first still runs.
void HostUpdater::download_and_install(CommandCall call) {
    updater::UpdateOffer offer;
    {
        std::lock_guard lock(mutex_);
        if (!kept_) return call.reply(CommandAnswer::failure("No active update package selected."));
        if (installing_)
            return call.reply(CommandAnswer::failure("The update is already being installed"));
        installing_ = true;
        // The worker gets its own copy, since a check running meanwhile may replace or clear
        // kept_.
        offer = *kept_;
    }
    CommandCall* moved = new CommandCall(std::move(call));
    spawn_worker(
        [this, moved, offer] {
            std::unique_ptr<CommandCall> call(moved);
            // Frees the claim before answering, so the page may try again at once. kept_ is left
            // alone, and no new check is needed.
            auto fail = [&](const std::string& text) {
                log_warn("Update " + offer.version + " was not installed: " + text);
                {
                    std::lock_guard lock(mutex_);
                    installing_ = false;
                }
                call->reply(CommandAnswer::failure(text));
            };
            // Everything that could refuse the package is read before any download starts.
            auto key = updater::parse_minisign_public_key_base64(settings_.public_key_base64);
            if (!key.ok()) return fail(key.error());
            auto signature = updater::parse_minisign_signature(offer.signature);
            if (!signature.ok()) return fail(signature.error());
            // The signed comment names the release: an older archive signed for its own
            // version is never installed under a newer number.
            if (auto s = updater::check_signed_release(signature->trusted_comment, offer,
                                                       settings_.running);
                !s)
                return fail(s.error());
            // download_to tests the address as well; testing it here refuses a bad one before any
            // folder or file is created.
            if (auto s = updater::check_update_address(offer.url, settings_.allow_loopback_http);
                !s)
                return fail(s.error());
            if (auto s = make_private_folder(settings_.cache_folder); !s) return fail(s.error());

            // Lives in the worker's scope, so the returns below remove the file, on success as on
            // failure.
            DownloadFile file;
            file.path = (settings_.cache_folder / "update-XXXXXX.gz").string();
            // Replaces the six X's in file.path itself, giving a name such as update-a1B2c3.gz;
            // the 3 is the length of the ".gz" to keep. Later steps open the file by this path.
            file.fd.emplace(::mkostemps(file.path.data(), 3, O_CLOEXEC));
            if (!file.fd->valid()) {
                // The template names no file of ours, so the destructor must not try to remove it.
                file.path.clear();
                return fail("Unable to create the update file: " + os_error(errno));
            }
            if (auto s =
                    download_to(offer.url, file.fd->get(), events_, settings_.allow_loopback_http);
                !s)
                return fail(s.error());
            // Writing is over, and the next steps read the file by its path.
            file.fd.reset();
            // The signature is checked before a single byte of the executable changes.
            if (auto s = updater::verify_minisign_file(file.path, key.value(), signature.value());
                !s)
                return fail(s.error());
            if (auto s = updater::install_gzip_executable(file.path, settings_.executable); !s)
                return fail(s.error());
            log_info("Update " + offer.version + " installed");
            {
                std::lock_guard lock(mutex_);
                // The offer is used up: another install is refused until a new check keeps one.
                // Both fields change under one lock, so no other thread sees the claim freed with
                // the old offer still there.
                kept_.reset();
                installing_ = false;
            }
            call->reply(CommandAnswer::success(nullptr));
        },
        *moved);
}

}  // namespace pelmiran::host
