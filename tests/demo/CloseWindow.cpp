// close-window TITLE: asks every top-level window of that title on the X display to close, as
// a window manager's close box does (WM_DELETE_WINDOW), for a display that has no window
// manager. Status 0 when at least one window was asked, 1 when none has the title.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct Free {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using Owned = std::unique_ptr<Reply, Free>;

std::optional<xcb_atom_t> atom(xcb_connection_t* c, std::string_view name) {
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    if (!reply)
        return std::nullopt;
    return reply->atom;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    const Owned<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1024), nullptr));
    if (!reply)
        return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

// The window's title as Qt sets it: _NET_WM_NAME in UTF-8, else WM_NAME.
std::string title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netName, xcb_atom_t utf8) {
    std::string name = property(c, w, netName, utf8);
    return name.empty() ? property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : name;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: close-window TITLE\n", stderr);
        return 2;
    }
    const std::string_view wanted = argv[1];
    Connection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) {
        std::fputs("close-window: no X display\n", stderr);
        return 2;
    }
    const auto protocols = atom(c, "WM_PROTOCOLS");
    const auto deleteWindow = atom(c, "WM_DELETE_WINDOW");
    const auto netName = atom(c, "_NET_WM_NAME");
    const auto utf8 = atom(c, "UTF8_STRING");
    if (!protocols || !deleteWindow || !netName || !utf8) {
        std::fputs("close-window: the display does not answer\n", stderr);
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const Owned<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return 2;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int asked = 0;
    // Without a window manager every top-level window is a child of the root.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (title(c, children[i], *netName, *utf8) != wanted)
            continue;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = children[i];
        event.type = *protocols;
        event.data.data32[0] = *deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, children[i], XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        ++asked;
    }
    // Sent once the server has taken them, before the connection goes.
    Owned<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (asked == 0) {
        std::fprintf(stderr, "close-window: no window titled \"%s\"\n", argv[1]);
        return 1;
    }
    return 0;
}
