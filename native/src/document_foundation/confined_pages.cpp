#include "document_foundation/confined_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "document_foundation/confined_extraction.h"
#include "fs_util/posix_file.h"

namespace pelmiran::document_foundation {

namespace {

// Drawing one page takes well under a second; a page that takes a minute is a damaged file.
ChildLimits page_image_limits() {
    ChildLimits limits;
    limits.cpu_seconds = 30;
    limits.wall_clock = std::chrono::seconds(60);
    limits.output_bytes = 64ULL << 20;
    return limits;
}

// Copying a large scan through takes seconds per gigabyte; the output is bounded by what the
// custody store holds (2 GiB a file) and the words laid over it.
ChildLimits searchable_limits() {
    ChildLimits limits;
    limits.cpu_seconds = 600;
    limits.wall_clock = std::chrono::seconds(900);
    limits.output_bytes = 3ULL << 30;
    return limits;
}

// The helper's own sentence for why it stopped (its last line of standard error), else ours.
std::string failure_text(const ChildFailure& f, std::string_view fallback) {
    switch (f.kind) {
        case ChildFailure::Kind::TimedOut:
            return "The document could not be read in time";
        case ChildFailure::Kind::Killed:
            return "The document reader stopped while reading this document (too large or "
                   "damaged)";
        case ChildFailure::Kind::Start:
            return "The document reader could not be started: " + f.message;
        case ChildFailure::Kind::Exited: {
            std::string_view text = f.message;
            while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            const auto cut = text.rfind('\n');
            if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
            if (!text.empty()) return std::string(text);
            return std::string(fallback);
        }
        case ChildFailure::Kind::OutputRefused:
            return "The file could not be written";
        default:
            return std::string(fallback);
    }
}

// The words for the helper in a sealed in-memory file: nothing of the recognised text is
// written to a disk on its way there.
Result<FileDescriptor> sealed_input(const std::string& text) {
    FileDescriptor fd(::memfd_create("pelmiran-words", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid())
        return Err("The recognised words could not be handed over: " + os_error(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err("The recognised words could not be handed over: " + os_error(errno));
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0 ||
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) !=
            0)
        return Err("The recognised words could not be handed over: " + os_error(errno));
    return fd;
}

}  // namespace

Result<std::string> page_image_confined(int fd, std::string_view extension, int page) {
    const std::string helper = extraction_helper_path();
    if (helper.empty() || ::access(helper.c_str(), X_OK) != 0)
        return Err("The document reader (pelmiran-extract) is not installed");
    auto answer =
        run_confined({helper, "--page-image", std::string(extension), std::to_string(page)}, fd,
                     page_image_limits());
    if (!answer.ok()) return Err(failure_text(answer.failure(), "The page could not be drawn"));
    return std::move(answer).value();
}

Result<SearchablePdf> searchable_pdf_confined(int fd, std::string_view extension,
                                              const TextLayers& layers,
                                              const std::function<bool(std::string_view)>& sink) {
    const std::string helper = extraction_helper_path();
    if (helper.empty() || ::access(helper.c_str(), X_OK) != 0)
        return Err("The document reader (pelmiran-extract) is not installed");
    PELMIRAN_TRY_ASSIGN(auto words, sealed_input(text_layers_text(layers)));
    SearchablePdf counts;
    bool counted = false;
    auto on_line = [&](const std::string& line) {
        if (std::sscanf(line.c_str(), "pages %d with-text %d", &counts.pages,
                        &counts.pages_with_text) == 2)
            counted = true;
    };
    ChildStreams streams;
    streams.extra_input_fd = words.get();
    streams.on_output = sink;
    auto answer = run_confined({helper, "--searchable-pdf", std::string(extension)}, fd,
                               searchable_limits(), on_line, {}, streams);
    if (!answer.ok())
        return Err(failure_text(answer.failure(), "The searchable PDF could not be written"));
    if (!counted) return Err("The searchable PDF could not be written");
    return counts;
}

}  // namespace pelmiran::document_foundation
