#include "document_foundation/page_commands.h"

#include "crypto/base64.h"
#include "document_foundation/command_support.h"
#include "document_foundation/confined_pages.h"
#include "document_foundation/operations/page_views.h"
#include "document_foundation/page_image.h"
#include "workspace/approval.h"

namespace pelmiran::document_foundation {

namespace {
constexpr std::uint64_t kMostPages = 1000000;
}

CommandAnswer serve_get_document_page_image(CommandContext& ctx) {
    const std::string& workspace_path = ctx.text_arg("workspacePath");
    const std::string& version_id = ctx.text_arg("documentVersionId");
    const auto page = ctx.arg("page").get<std::uint64_t>();
    // Past any page count a document can have: refused before anything is opened.
    if (page > kMostPages)
        return command_failed("This document has no page " + std::to_string(page));
    auto workspace =
        require_approved_workspace(*ctx.state->authorizations, ctx.window_label, workspace_path);
    if (!workspace.ok()) return command_failed(workspace.error());
    Result<VersionPages> source = Err(std::string());
    {
        // Only the reads and the opening of the file hold the connection; the drawing does not.
        auto locked = lock_document_connection(ctx, workspace_path);
        if (!locked.ok()) return command_failed(locked.error());
        source = open_page_picture_source(locked->db(), workspace.value(), version_id,
                                          static_cast<std::int64_t>(page));
    }
    if (!source.ok()) return command_failed(source.error());
    auto png = page_image_confined(source->file.get(), source->extension, static_cast<int>(page));
    if (!png.ok()) return command_failed(png.error());
    auto size = png_size(png.value());
    if (!size.ok()) return command_failed(size.error());
    OrderedJson out = OrderedJson::object();
    out["documentVersionId"] = version_id;
    out["page"] = page;
    out["width"] = size->width;
    out["height"] = size->height;
    out["mimeType"] = "image/png";
    out["dataUrl"] = "data:image/png;base64," + base64_encode(png.value());
    return CommandAnswer::success_record(std::move(out));
}

}  // namespace pelmiran::document_foundation
