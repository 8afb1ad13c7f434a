/*
 * Turns what a scanner returns into text through a set of `describe` overloads. The one taking an
 * optional item is the entry point: it finds which alternative the item holds and hands it to the
 * matching overload, writing pass-through ranges itself. Events and graphics are dispatched by
 * `std::visit`, so an alternative without an `operator()` that accepts it stops the build. Nothing
 * is shared between calls.
 */
#pragma once
// Readable one-line forms of scanner items, so tests compare short strings.

#include "terminal/scan_item.hpp"

#include <string>

namespace quorvex::terminal::test {

// Copies the bytes unescaped, so control bytes and embedded zeros end up in the text and an
// expected string must contain them too.
inline std::string bytes_text(graphics_item::Bytes const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The suffix carries its own leading space, so callers append it unconditionally. A token that is
// present but empty still gives " token=", which differs from no token.
inline std::string token_text(osc::MarkToken const& token)
{
    return token ? " token=" + *token : std::string();
}

inline std::string describe(OscEvent const& event)
{
    struct Visitor {
        std::string operator()(osc::PromptStart const& e) const
        {
            std::string jobs;
            if (e.rc_jobs) {
                jobs = " rcjobs=[";
                // `jobs` ends in '[' only before the first pid, so later ones get a comma: 12 and
                // 34 give " rcjobs=[12,34]". An empty list gives " rcjobs=[]", unlike an absent
                // one.
                for (auto const pid : *e.rc_jobs)
                    jobs += (jobs.back() == '[' ? "" : ",") + std::to_string(pid);
                jobs += "]";
            }
            return std::string(e.secondary ? "A k=s" : "A") + (e.serial ? " prompt=" + std::to_string(*e.serial) : "")
                + (e.rc_time_us ? " rc=" + std::to_string(*e.rc_time_us) : "") + jobs + token_text(e.token);
        }
        std::string operator()(osc::CommandStart const& e) const { return "B" + token_text(e.token); }
        std::string operator()(osc::CommandExecuted const& e) const
        {
            return (e.cmdline ? "C cmdline=[" + *e.cmdline + "]" : std::string("C")) + (e.key ? " key=" + *e.key : "")
                + (e.check_screen ? " check=screen" : "") + token_text(e.token);
        }
        std::string operator()(osc::CommandFinished const& e) const
        {
            // Tests whether a status is present, not its value: status 0 gives "D exit=0", no
            // status gives "D".
            return (e.exit ? "D exit=" + std::to_string(*e.exit) : std::string("D")) + (e.key ? " key=" + *e.key : "")
                + (e.partial ? " partial" : "") + token_text(e.token);
        }
        std::string operator()(osc::Cwd const& e) const { return "cwd " + e.path + token_text(e.token); }
        std::string operator()(osc::Notify const& e) const
        {
            return (e.title ? "notify title=[" + *e.title + "] " : std::string("notify "))
                + "body=[" + e.body + "]";
        }
        std::string operator()(osc::RequestRefused const& e) const
        {
            return "Q refused=" + e.request + " why=" + e.reason + token_text(e.token);
        }
        std::string operator()(osc::StatusWanted const& e) const { return "S" + token_text(e.token); }
    };
    return std::visit(Visitor {}, event);
}

inline std::string describe(GraphicsItem const& item)
{
    struct Visitor {
        std::string operator()(graphics_item::KittyData const& i) const
        {
            return "kitty[" + bytes_text(i.bytes) + "]";
        }
        std::string operator()(graphics_item::ItermFileData const& i) const
        {
            return "file[" + bytes_text(i.bytes) + "]";
        }
        std::string operator()(graphics_item::ItermMultipartBegin const& i) const
        {
            return "multipart[" + bytes_text(i.arguments) + "]";
        }
        std::string operator()(graphics_item::ItermFilePartData const& i) const
        {
            return "part[" + bytes_text(i.bytes) + "]";
        }
        std::string operator()(graphics_item::ItermFileEnd const&) const { return "file-end"; }
        std::string operator()(graphics_item::SixelImage const& i) const
        {
            // Shows only the size, so two images with different pixels but equal dimensions read
            // the same.
            return "sixel[" + std::to_string(i.width) + "x" + std::to_string(i.height) + "]";
        }
    };
    return std::visit(Visitor {}, item);
}

inline std::string describe(QueryKind query)
{
    switch (query) {
    case QueryKind::CellSizePixels:
        return "query cell";
    case QueryKind::TextAreaPixels:
        return "query area";
    case QueryKind::Version:
        return "query version";
    case QueryKind::SixelColorRegisters:
        return "query sixel-colors";
    case QueryKind::SixelGeometry:
        return "query sixel-geometry";
    }
    // Reached only by a value that has no case above.
    return "query ?";
}

// The overloads it calls must be declared above it to be found.
inline std::string describe(std::optional<ScanItem> const& item)
{
    if (!item)
        return "none";
    if (auto const* event = std::get_if<OscEvent>(&*item))
        return describe(*event);
    if (auto const* graphics = std::get_if<GraphicsItem>(&*item))
        return describe(*graphics);
    if (auto const* query = std::get_if<QueryKind>(&*item))
        return describe(*query);
    // `std::get` throws if the item holds yet another alternative, so a new kind cannot pass for a
    // range.
    auto const& range = std::get<scan_item::PassThrough>(*item);
    return "pass " + std::to_string(range.start) + ".." + std::to_string(range.end);
}

}
