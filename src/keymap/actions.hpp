#pragma once
// The 131 action types of the program. Each is an empty struct: an action carries no data, so two
// values of one type are interchangeable and an action's identity is its type. `Action` is the
// type-erased value that key bindings, menus and the palette pass around; it compares equal to
// another exactly when both hold the same type. The framework knows each type under its `name`
// ("quorvex::Quit"); `for_each_action_type` is how its registry is fed, one type at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quorvex {

// The name is spelled from the type's own token so the two can never disagree.
#define QV_ACTION_TYPE(Type)                                                                       \
    struct Type {                                                                                  \
        static constexpr std::string_view name = "quorvex::" #Type;                                \
        constexpr bool operator==(Type const&) const = default;                                    \
    };

QV_ACTION_TYPE(Quit)
QV_ACTION_TYPE(About)
QV_ACTION_TYPE(OpenSettings)
QV_ACTION_TYPE(SelectTheme)
QV_ACTION_TYPE(CommandPalette)
QV_ACTION_TYPE(FileFinder)
QV_ACTION_TYPE(Hide)
QV_ACTION_TYPE(HideOthers)
QV_ACTION_TYPE(OpenHelp)
QV_ACTION_TYPE(ReportIssue)
QV_ACTION_TYPE(CheckForUpdates)
QV_ACTION_TYPE(ShowChangelog)
QV_ACTION_TYPE(InstallUpdate)
QV_ACTION_TYPE(ToggleStatusBar)
QV_ACTION_TYPE(ToggleTabBar)
QV_ACTION_TYPE(ShowAppMenu)
QV_ACTION_TYPE(NewWindow)
QV_ACTION_TYPE(CloseWindow)
QV_ACTION_TYPE(Minimize)
QV_ACTION_TYPE(Zoom)
QV_ACTION_TYPE(ToggleFullscreen)
QV_ACTION_TYPE(NewTab)
QV_ACTION_TYPE(SelectNextTab)
QV_ACTION_TYPE(SelectPreviousTab)
QV_ACTION_TYPE(RenameTab)
QV_ACTION_TYPE(ReopenClosedTab)
QV_ACTION_TYPE(MoveTabLeft)
QV_ACTION_TYPE(MoveTabRight)
QV_ACTION_TYPE(SelectTab1)
QV_ACTION_TYPE(SelectTab2)
QV_ACTION_TYPE(SelectTab3)
QV_ACTION_TYPE(SelectTab4)
QV_ACTION_TYPE(SelectTab5)
QV_ACTION_TYPE(SelectTab6)
QV_ACTION_TYPE(SelectTab7)
QV_ACTION_TYPE(SelectTab8)
QV_ACTION_TYPE(SelectTab9)
QV_ACTION_TYPE(SplitRight)
QV_ACTION_TYPE(SplitLeft)
QV_ACTION_TYPE(SplitUp)
QV_ACTION_TYPE(SplitDown)
QV_ACTION_TYPE(FocusPaneLeft)
QV_ACTION_TYPE(FocusPaneRight)
QV_ACTION_TYPE(FocusPaneUp)
QV_ACTION_TYPE(FocusPaneDown)
QV_ACTION_TYPE(ClosePane)
QV_ACTION_TYPE(PaneWider)
QV_ACTION_TYPE(PaneNarrower)
QV_ACTION_TYPE(PaneTaller)
QV_ACTION_TYPE(PaneShorter)
QV_ACTION_TYPE(PaneEqualize)
QV_ACTION_TYPE(PaneZoom)
QV_ACTION_TYPE(PaneBroadcast)
QV_ACTION_TYPE(PaneOnly)
QV_ACTION_TYPE(PaneSwap)
QV_ACTION_TYPE(SetStartupCommand)
QV_ACTION_TYPE(Copy)
QV_ACTION_TYPE(Paste)
QV_ACTION_TYPE(SelectAll)
QV_ACTION_TYPE(ClearScrollback)
QV_ACTION_TYPE(Search)
QV_ACTION_TYPE(PromptUp)
QV_ACTION_TYPE(PromptDown)
QV_ACTION_TYPE(FontIncrease)
QV_ACTION_TYPE(FontDecrease)
QV_ACTION_TYPE(FontReset)
QV_ACTION_TYPE(CommandHistory)
QV_ACTION_TYPE(CopyLastOutput)
QV_ACTION_TYPE(CopyLastCommand)
QV_ACTION_TYPE(CopyLastBlock)
QV_ACTION_TYPE(CopyMode)
QV_ACTION_TYPE(SearchToggleRegex)
QV_ACTION_TYPE(SearchToggleCase)
QV_ACTION_TYPE(SearchToggleWord)
QV_ACTION_TYPE(ToggleDrawer)
QV_ACTION_TYPE(FocusTree)
QV_ACTION_TYPE(FocusTerminal)
QV_ACTION_TYPE(FocusToggle)
QV_ACTION_TYPE(FocusWorkspaces)
QV_ACTION_TYPE(RevealInTree)
QV_ACTION_TYPE(NewWorkspace)
QV_ACTION_TYPE(SelectWorkspace1)
QV_ACTION_TYPE(SelectWorkspace2)
QV_ACTION_TYPE(SelectWorkspace3)
QV_ACTION_TYPE(SelectWorkspace4)
QV_ACTION_TYPE(SelectWorkspace5)
QV_ACTION_TYPE(SelectWorkspace6)
QV_ACTION_TYPE(SelectWorkspace7)
QV_ACTION_TYPE(SelectWorkspace8)
QV_ACTION_TYPE(SelectWorkspace9)
QV_ACTION_TYPE(WsDown)
QV_ACTION_TYPE(WsUp)
QV_ACTION_TYPE(WsOpen)
QV_ACTION_TYPE(WsAdd)
QV_ACTION_TYPE(WsDelete)
QV_ACTION_TYPE(WsRename)
QV_ACTION_TYPE(WsTogglePersist)
QV_ACTION_TYPE(WsEditStartup)
QV_ACTION_TYPE(WsEscape)
QV_ACTION_TYPE(TreeDown)
QV_ACTION_TYPE(TreeUp)
QV_ACTION_TYPE(TreeTop)
QV_ACTION_TYPE(TreeBottom)
QV_ACTION_TYPE(TreeHalfPageDown)
QV_ACTION_TYPE(TreeHalfPageUp)
QV_ACTION_TYPE(TreeExpand)
QV_ACTION_TYPE(TreeCollapse)
QV_ACTION_TYPE(TreeOpen)
QV_ACTION_TYPE(TreeParent)
QV_ACTION_TYPE(TreeSetRoot)
QV_ACTION_TYPE(TreeRootUp)
QV_ACTION_TYPE(TreeToggleHidden)
QV_ACTION_TYPE(TreeRefresh)
QV_ACTION_TYPE(TreeFilter)
QV_ACTION_TYPE(TreeAdd)
QV_ACTION_TYPE(TreeRename)
QV_ACTION_TYPE(TreeMove)
QV_ACTION_TYPE(TreeDelete)
QV_ACTION_TYPE(TreePreview)
QV_ACTION_TYPE(TreeEscape)
QV_ACTION_TYPE(TreeYankPath)
QV_ACTION_TYPE(TreeYankAbsolute)
QV_ACTION_TYPE(TreeCopyPath)
QV_ACTION_TYPE(TreeCdHere)
QV_ACTION_TYPE(TreeRevealFinder)
QV_ACTION_TYPE(PickerNext)
QV_ACTION_TYPE(PickerPrev)
QV_ACTION_TYPE(PickerConfirm)
QV_ACTION_TYPE(PickerConfirmAlt)
QV_ACTION_TYPE(PickerConfirmReveal)
QV_ACTION_TYPE(PickerCancel)

#undef QV_ACTION_TYPE

template<typename... Types>
struct ActionTypeList {
    static constexpr std::size_t size = sizeof...(Types);
};

// Every action type, in the row order of the action catalogue: the type index of an action is
// its row there.
using ActionTypes = ActionTypeList<Quit, About, OpenSettings, SelectTheme, CommandPalette,
    FileFinder, Hide, HideOthers, OpenHelp, ReportIssue, CheckForUpdates, ShowChangelog,
    InstallUpdate, ToggleStatusBar, ToggleTabBar, ShowAppMenu, NewWindow, CloseWindow, Minimize,
    Zoom, ToggleFullscreen, NewTab, SelectNextTab, SelectPreviousTab, RenameTab, ReopenClosedTab,
    MoveTabLeft, MoveTabRight, SelectTab1, SelectTab2, SelectTab3, SelectTab4, SelectTab5,
    SelectTab6, SelectTab7, SelectTab8, SelectTab9, SplitRight, SplitLeft, SplitUp, SplitDown,
    FocusPaneLeft, FocusPaneRight, FocusPaneUp, FocusPaneDown, ClosePane, PaneWider, PaneNarrower,
    PaneTaller, PaneShorter, PaneEqualize, PaneZoom, PaneBroadcast, PaneOnly, PaneSwap,
    SetStartupCommand, Copy, Paste, SelectAll, ClearScrollback, Search, PromptUp, PromptDown,
    FontIncrease, FontDecrease, FontReset, CommandHistory, CopyLastOutput, CopyLastCommand,
    CopyLastBlock, CopyMode, SearchToggleRegex, SearchToggleCase, SearchToggleWord, ToggleDrawer,
    FocusTree, FocusTerminal, FocusToggle, FocusWorkspaces, RevealInTree, NewWorkspace,
    SelectWorkspace1, SelectWorkspace2, SelectWorkspace3, SelectWorkspace4, SelectWorkspace5,
    SelectWorkspace6, SelectWorkspace7, SelectWorkspace8, SelectWorkspace9, WsDown, WsUp, WsOpen,
    WsAdd, WsDelete, WsRename, WsTogglePersist, WsEditStartup, WsEscape, TreeDown, TreeUp, TreeTop,
    TreeBottom, TreeHalfPageDown, TreeHalfPageUp, TreeExpand, TreeCollapse, TreeOpen, TreeParent,
    TreeSetRoot, TreeRootUp, TreeToggleHidden, TreeRefresh, TreeFilter, TreeAdd, TreeRename,
    TreeMove, TreeDelete, TreePreview, TreeEscape, TreeYankPath, TreeYankAbsolute, TreeCopyPath,
    TreeCdHere, TreeRevealFinder, PickerNext, PickerPrev, PickerConfirm, PickerConfirmAlt,
    PickerConfirmReveal, PickerCancel>;

inline constexpr std::size_t action_type_count = ActionTypes::size;

namespace detail {

template<typename T, typename... Types>
consteval std::size_t index_in(ActionTypeList<Types...>)
{
    constexpr bool matches[] = { std::is_same_v<T, Types>... };
    for (std::size_t i = 0; i < sizeof...(Types); ++i) {
        if (matches[i])
            return i;
    }
    return sizeof...(Types);
}

template<typename... Types>
consteval std::array<std::string_view, sizeof...(Types)> names_of(ActionTypeList<Types...>)
{
    return { Types::name... };
}

template<typename F, typename... Types>
constexpr void visit_types(F& visitor, ActionTypeList<Types...>)
{
    (visitor.template operator()<Types>(), ...);
}

}

template<typename T>
concept ActionType = (detail::index_in<T>(ActionTypes {}) < action_type_count);

template<ActionType T>
inline constexpr std::size_t action_type_index = detail::index_in<T>(ActionTypes {});

// Framework names by type index: "quorvex::" followed by the type name.
inline constexpr std::array<std::string_view, action_type_count> action_type_names
    = detail::names_of(ActionTypes {});

// Calls `visitor.template operator()<T>()` for every action type in type-index order, e.g. to
// register each type with the framework before it builds its action registry.
template<typename F>
constexpr void for_each_action_type(F&& visitor)
{
    detail::visit_types(visitor, ActionTypes {});
}

// One action of any of the 131 types, held by value. Copying gives an equal action; equality is
// equality of type, whichever way either value was made (binding, menu, palette).
class Action {
public:
    template<ActionType T>
    constexpr Action(T)
        : m_type(static_cast<std::uint8_t>(action_type_index<T>))
    {
    }

    // The action of the type at `index`, none past the last type.
    [[nodiscard]] static constexpr std::optional<Action> from_type_index(std::size_t index)
    {
        if (index >= action_type_count)
            return std::nullopt;
        return Action(static_cast<std::uint8_t>(index));
    }

    // The action whose framework name is `name` ("quorvex::Quit"), compared byte for byte.
    [[nodiscard]] static constexpr std::optional<Action> from_name(std::string_view name)
    {
        for (std::size_t i = 0; i < action_type_count; ++i) {
            if (action_type_names[i] == name)
                return Action(static_cast<std::uint8_t>(i));
        }
        return std::nullopt;
    }

    // The type's identity: unique per type and equal to its row in the action catalogue.
    [[nodiscard]] constexpr std::size_t type_index() const { return m_type; }
    [[nodiscard]] constexpr std::string_view name() const { return action_type_names[m_type]; }

    template<ActionType T>
    [[nodiscard]] constexpr bool is() const
    {
        return m_type == action_type_index<T>;
    }

    constexpr bool operator==(Action const&) const = default;

private:
    explicit constexpr Action(std::uint8_t type)
        : m_type(type)
    {
    }

    std::uint8_t m_type;
};

static_assert(action_type_count == 131);
static_assert(sizeof(Action) == 1);

}
