/*
 * Holds an element's Style and gives it setters that write one or more fields and hand the same
 * element back for the next call. Setters run in the order written and mostly overwrite, so
 * p(px(8)).pt(px(2)) leaves 2 px on top and 8 on the other sides, while the reverse order leaves 8
 * all round; shadow is different and appends to a list. The text setters fill m_style.text, a set
 * of overrides, so whatever they don't touch is still inherited from the element's ancestors.
 */
#pragma once
// Styled<Derived>: the chainable style setters shared by every element that has a box (div,
// canvas, image, uniform list, deferred anchor). Each setter takes and returns the element by
// rvalue, so trees read as one expression:
//     div().flex_col().size_full().p(px(8)).bg(panel).child(text("hello"))

#include "ui/style.hpp"

#include <utility>

namespace ui {

// Derived must be the class that inherits from Styled<Derived>, because the setters cast this base
// to it without a check. The cast keeps the element's own type through the chain, so methods that
// only Derived has can follow any setter. Derived may still be incomplete where it names this
// base: the setters' signatures use only a reference to it, and their bodies are instantiated on
// use. A member called px or relative would hide the free function of that name, which setters
// such as w_full and flex_1 call unqualified.
template<typename Derived>
class Styled {
public:
    // Gives direct access for what the setters don't cover, for example style().overflow_y =
    // Overflow::Scroll, or resetting an optional such as the background to unset. Unlike the
    // setters it also works on a named element. The reference points into the element, so it must
    // not outlive it.
    [[nodiscard]] Style& style() { return m_style; }
    // Chosen for a const element. It returns the values as they were set: relative(0.5) is still a
    // fraction until someone resolves it against a container size.
    [[nodiscard]] Style const& style() const { return m_style; }

// `params` brings its own parentheses, () when there are none. A body with several assignments
// must be wrapped in parentheses, as in gap, because the preprocessor would otherwise split it at
// the comma; the comma operator then runs them from left to right. The trailing && restricts a
// setter to rvalues, so a named element needs std::move(element).p(px(8)). The result is a
// reference to the same object, with no move made yet: build a value from it before the temporary
// at the head of the chain dies. The macro is undefined after the last setter, so files that
// include this one don't see it.
#define QV_STYLE_SETTER(name, params, body)                                                      \
    Derived&& name params&&                                                                      \
    {                                                                                            \
        body;                                                                                    \
        return std::move(static_cast<Derived&>(*this));                                          \
    }

    // Layout
    QV_STYLE_SETTER(flex, (), m_style.display = Display::Flex)
    QV_STYLE_SETTER(hidden, (), m_style.display = Display::None)
    QV_STYLE_SETTER(flex_row, (), m_style.flex_direction = FlexDirection::Row)
    QV_STYLE_SETTER(flex_col, (), m_style.flex_direction = FlexDirection::Column)
    QV_STYLE_SETTER(flex_grow, (float f = 1), m_style.flex_grow = f)
    QV_STYLE_SETTER(flex_shrink, (float f = 1), m_style.flex_shrink = f)
    QV_STYLE_SETTER(flex_shrink_0, (), m_style.flex_shrink = 0)
    QV_STYLE_SETTER(flex_basis, (Length l), m_style.flex_basis = l)
    // grow 1, shrink 1, basis 0: share the space evenly.
    QV_STYLE_SETTER(flex_1, (), (m_style.flex_grow = 1, m_style.flex_shrink = 1, m_style.flex_basis = relative(0)))
    QV_STYLE_SETTER(flex_none, (), (m_style.flex_grow = 0, m_style.flex_shrink = 0))
    QV_STYLE_SETTER(items_start, (), m_style.align_items = AlignItems::Start)
    QV_STYLE_SETTER(items_end, (), m_style.align_items = AlignItems::End)
    QV_STYLE_SETTER(items_center, (), m_style.align_items = AlignItems::Center)
    QV_STYLE_SETTER(items_stretch, (), m_style.align_items = AlignItems::Stretch)
    QV_STYLE_SETTER(self_start, (), m_style.align_self = AlignItems::Start)
    QV_STYLE_SETTER(self_end, (), m_style.align_self = AlignItems::End)
    QV_STYLE_SETTER(self_center, (), m_style.align_self = AlignItems::Center)
    QV_STYLE_SETTER(self_stretch, (), m_style.align_self = AlignItems::Stretch)
    QV_STYLE_SETTER(justify_start, (), m_style.justify_content = JustifyContent::Start)
    QV_STYLE_SETTER(justify_end, (), m_style.justify_content = JustifyContent::End)
    QV_STYLE_SETTER(justify_center, (), m_style.justify_content = JustifyContent::Center)
    QV_STYLE_SETTER(justify_between, (), m_style.justify_content = JustifyContent::SpaceBetween)
    QV_STYLE_SETTER(justify_around, (), m_style.justify_content = JustifyContent::SpaceAround)
    QV_STYLE_SETTER(justify_evenly, (), m_style.justify_content = JustifyContent::SpaceEvenly)
    QV_STYLE_SETTER(gap, (Length l), (m_style.gap_x = l, m_style.gap_y = l))
    QV_STYLE_SETTER(gap_x, (Length l), m_style.gap_x = l)
    QV_STYLE_SETTER(gap_y, (Length l), m_style.gap_y = l)

    // Size
    QV_STYLE_SETTER(w, (Length l), m_style.width = l)
    QV_STYLE_SETTER(h, (Length l), m_style.height = l)
    QV_STYLE_SETTER(size, (Length l), (m_style.width = l, m_style.height = l))
    QV_STYLE_SETTER(w_full, (), m_style.width = relative(1))
    QV_STYLE_SETTER(h_full, (), m_style.height = relative(1))
    QV_STYLE_SETTER(size_full, (), (m_style.width = relative(1), m_style.height = relative(1)))
    QV_STYLE_SETTER(min_w, (Length l), m_style.min_width = l)
    QV_STYLE_SETTER(min_h, (Length l), m_style.min_height = l)
    QV_STYLE_SETTER(max_w, (Length l), m_style.max_width = l)
    QV_STYLE_SETTER(max_h, (Length l), m_style.max_height = l)

    // Spacing
    QV_STYLE_SETTER(p, (Length l), m_style.padding = Edges<Length>::all(l))
    QV_STYLE_SETTER(p_x, (Length l), (m_style.padding.left = l, m_style.padding.right = l))
    QV_STYLE_SETTER(p_y, (Length l), (m_style.padding.top = l, m_style.padding.bottom = l))
    QV_STYLE_SETTER(pt, (Length l), m_style.padding.top = l)
    QV_STYLE_SETTER(pr, (Length l), m_style.padding.right = l)
    QV_STYLE_SETTER(pb, (Length l), m_style.padding.bottom = l)
    QV_STYLE_SETTER(pl, (Length l), m_style.padding.left = l)
    QV_STYLE_SETTER(m, (Length l), m_style.margin = Edges<Length>::all(l))
    QV_STYLE_SETTER(m_x, (Length l), (m_style.margin.left = l, m_style.margin.right = l))
    QV_STYLE_SETTER(m_y, (Length l), (m_style.margin.top = l, m_style.margin.bottom = l))
    QV_STYLE_SETTER(mt, (Length l), m_style.margin.top = l)
    QV_STYLE_SETTER(mr, (Length l), m_style.margin.right = l)
    QV_STYLE_SETTER(mb, (Length l), m_style.margin.bottom = l)
    QV_STYLE_SETTER(ml, (Length l), m_style.margin.left = l)

    // Positioning: absolute boxes are placed by insets within the parent's padding box.
    QV_STYLE_SETTER(absolute, (), m_style.position = Position::Absolute)
    QV_STYLE_SETTER(relative_position, (), m_style.position = Position::Relative)
    QV_STYLE_SETTER(top, (Length l), m_style.inset.top = l)
    QV_STYLE_SETTER(right, (Length l), m_style.inset.right = l)
    QV_STYLE_SETTER(bottom, (Length l), m_style.inset.bottom = l)
    QV_STYLE_SETTER(left, (Length l), m_style.inset.left = l)
    QV_STYLE_SETTER(inset, (Length l), m_style.inset = Edges<Length>::all(l))

    // Overflow
    QV_STYLE_SETTER(overflow_hidden, (), (m_style.overflow_x = Overflow::Clip, m_style.overflow_y = Overflow::Clip))
    QV_STYLE_SETTER(overflow_x_hidden, (), m_style.overflow_x = Overflow::Clip)
    QV_STYLE_SETTER(overflow_y_hidden, (), m_style.overflow_y = Overflow::Clip)

    // Box painting
    QV_STYLE_SETTER(bg, (Rgba c), m_style.background = c)
    QV_STYLE_SETTER(border, (float w), m_style.border_widths = Edges<float>::all(w))
    QV_STYLE_SETTER(border_t, (float w), m_style.border_widths.top = w)
    QV_STYLE_SETTER(border_r, (float w), m_style.border_widths.right = w)
    QV_STYLE_SETTER(border_b, (float w), m_style.border_widths.bottom = w)
    QV_STYLE_SETTER(border_l, (float w), m_style.border_widths.left = w)
    QV_STYLE_SETTER(border_color, (Rgba c), m_style.border_color = c)
    QV_STYLE_SETTER(rounded, (Length l), m_style.corner_radii = Corners<Length>::all(l))
    QV_STYLE_SETTER(rounded_t, (Length l), (m_style.corner_radii.top_left = l, m_style.corner_radii.top_right = l))
    QV_STYLE_SETTER(rounded_b, (Length l), (m_style.corner_radii.bottom_left = l, m_style.corner_radii.bottom_right = l))
    QV_STYLE_SETTER(shadow, (BoxShadow s), m_style.box_shadows.push_back(s))
    QV_STYLE_SETTER(opacity, (float o), m_style.opacity = o)
    QV_STYLE_SETTER(cursor, (CursorStyle c), m_style.cursor = c)
    QV_STYLE_SETTER(cursor_pointer, (), m_style.cursor = CursorStyle::PointingHand)

    // Text (inherited by the text inside)
    QV_STYLE_SETTER(text_color, (Rgba c), m_style.text.color = c)
    QV_STYLE_SETTER(text_bg, (Rgba c), m_style.text.background = c)
    QV_STYLE_SETTER(text_size, (Length l), m_style.text.font_size = l)
    QV_STYLE_SETTER(line_height, (Length l), m_style.text.line_height = l)
    QV_STYLE_SETTER(font_family, (std::string f), m_style.text.font_family = SharedValue<std::string>(std::move(f)))
    QV_STYLE_SETTER(font_weight, (FontWeight w), m_style.text.font_weight = w)
    QV_STYLE_SETTER(font_features, (std::vector<FontFeature> f), m_style.text.font_features = SharedValue<std::vector<FontFeature>>(std::move(f)))
    QV_STYLE_SETTER(italic, (), m_style.text.font_style = FontStyle::Italic)
    QV_STYLE_SETTER(underline, (UnderlineStyle u = {}), m_style.text.underline = u)
    QV_STYLE_SETTER(line_through, (Rgba c = {}), m_style.text.strikethrough = c)
    QV_STYLE_SETTER(whitespace_nowrap, (), m_style.text.white_space = WhiteSpace::NoWrap)
    QV_STYLE_SETTER(text_ellipsis, (), m_style.text.overflow = TextOverflow::Ellipsis)
    // One line, cut with "…".
    QV_STYLE_SETTER(truncate, (), (m_style.text.white_space = WhiteSpace::NoWrap, m_style.text.overflow = TextOverflow::Ellipsis,
                                  m_style.overflow_x = Overflow::Clip))
    QV_STYLE_SETTER(text_center, (), m_style.text.align = TextAlign::Center)
    QV_STYLE_SETTER(text_right, (), m_style.text.align = TextAlign::Right)

#undef QV_STYLE_SETTER

protected:
    // Starts with Style's defaults: a flex row with shrink 1, automatic size and no padding.
    // Setters that name a default, such as flex_row or justify_start, therefore matter only to
    // undo an earlier call. Derived classes can reach it directly.
    Style m_style;
};

}
