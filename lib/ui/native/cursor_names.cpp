/*
 * Maps a cursor style to a list of theme cursor names in order of preference, by picking one of
 * several constant tables. A caller tries the names from the front and treats an empty list as no
 * cursor.
 */
#include "ui/native/cursor_names.hpp"

namespace ui {

std::span<char const* const> cursor_names(CursorStyle style)
{
    // The tables are static because the returned span only points at them; it stays valid after
    // the call and owns nothing.
    static char const* const arrow[] = { "default", "left_ptr" };
    static char const* const ibeam[] = { "text", "xterm" };
    static char const* const pointing_hand[] = { "pointer", "hand2" };
    static char const* const crosshair[] = { "crosshair" };
    static char const* const closed_hand[] = { "grabbing", "closedhand", "fleur" };
    static char const* const open_hand[] = { "grab", "openhand", "hand1" };
    static char const* const resize_left_right[] = { "ew-resize", "sb_h_double_arrow" };
    static char const* const resize_up_down[] = { "ns-resize", "sb_v_double_arrow" };
    // Shares its fallback with the plain left-right resize, so a theme without the first name
    // shows the same arrow for both.
    static char const* const resize_column[] = { "col-resize", "sb_h_double_arrow" };
    static char const* const resize_row[] = { "row-resize", "sb_v_double_arrow" };
    static char const* const not_allowed[] = { "not-allowed", "crossed_circle" };
    static char const* const drag_link[] = { "alias", "dnd-link" };
    static char const* const drag_copy[] = { "copy", "dnd-copy" };
    // There is no default label, so a compiler that checks enum switches can point out a style
    // without a case.
    switch (style) {
    case CursorStyle::Arrow:
        return arrow;
    case CursorStyle::IBeam:
        return ibeam;
    case CursorStyle::PointingHand:
        return pointing_hand;
    case CursorStyle::Crosshair:
        return crosshair;
    case CursorStyle::ClosedHand:
        return closed_hand;
    case CursorStyle::OpenHand:
        return open_hand;
    case CursorStyle::ResizeLeftRight:
        return resize_left_right;
    case CursorStyle::ResizeUpDown:
        return resize_up_down;
    case CursorStyle::ResizeColumn:
        return resize_column;
    case CursorStyle::ResizeRow:
        return resize_row;
    case CursorStyle::OperationNotAllowed:
        return not_allowed;
    case CursorStyle::DragLink:
        return drag_link;
    case CursorStyle::DragCopy:
        return drag_copy;
    case CursorStyle::None:
        break;
    }
    return {};
}

}
