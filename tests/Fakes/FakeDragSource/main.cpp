// fake-drag-source WINDOW FILE...
//
// Drops the files (as text/uri-list) onto the middle of the X window WINDOW
// (a decimal id, as xdotool prints it) through XDND version 5: XdndEnter,
// XdndPosition, then, once the target's XdndStatus accepts, XdndDrop, serving
// the XdndSelection request; else XdndLeave. Prints one line and exits:
// "dropped" (status 0) when the target finished accepting the drop,
// "refused" (status 1) when its status declined, "failed: WHY" (status 2).
#include <xcb/xcb.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Owns the xcb connection so that every return from main disconnects it; xcb_connect hands back a
// connection object even when it fails, so the destructor also frees it after the "no X display"
// return.
struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
};

// Asks the server for the atom named `name`, creating it if it does not exist yet (only_if_exists
// is 0); a missing reply gives XCB_ATOM_NONE, and each call is a full round trip to the server.
xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// "file://" + the path with every byte outside the unreserved set and "/" escaped.
std::string fileUri(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || std::strchr("-._~/", ch)) {
            uri += char(ch);
        } else {
            uri += '%';
            uri += hex[ch >> 4];
            uri += hex[ch & 15];
        }
    }
    return uri;
}

// The one line a test reads from stdout on failure, with exit status 2.
int fail(const std::string& why)
{
    std::printf("failed: %s\n", why.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // At least a window id and one file are needed.
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake-drag-source WINDOW FILE...\n");
        return 2;
    }
    // Decimal only, as the usage line says.
    const auto target = xcb_window_t(std::strtoul(argv[1], nullptr, 10));
    std::string uriList;
    // text/uri-list ends every entry, including the last, with CRLF.
    for (int i = 2; i < argc; ++i)
        uriList += fileUri(argv[i]) + "\r\n";

    Connection connection;
    int screenNumber = 0;
    // screenNumber receives the default screen that DISPLAY names.
    connection.c = xcb_connect(nullptr, &screenNumber);
    xcb_connection_t* c = connection.c;
    if (xcb_connection_has_error(c))
        return fail("no X display");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks the roots iterator forward to that screen, so its root window is the one the
    // coordinates are translated into.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    // Where the middle of the target is, in root coordinates.
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, target), nullptr);
    if (!geometry)
        return fail("no such window");
    auto* translated =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, target, root, 0, 0), nullptr);
    if (!translated) {
        std::free(geometry);
        return fail("cannot place the window");
    }
    // For example, a target at (100, 50) in root coordinates and 640x480 in size gives the point
    // (420, 290).
    const auto x = uint32_t(translated->dst_x + geometry->width / 2);
    const auto y = uint32_t(translated->dst_y + geometry->height / 2);
    std::free(geometry);
    std::free(translated);

    // The source's own window: it owns the selection and hears the replies.
    const xcb_window_t source = xcb_generate_id(c);
    // An input-only 1x1 window placed off screen and never mapped; client messages reach it
    // whatever its event mask is.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, source, root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

    const xcb_atom_t selection = intern(c, "XdndSelection");
    const xcb_atom_t uriListAtom = intern(c, "text/uri-list");
    const xcb_atom_t copy = intern(c, "XdndActionCopy");
    // Owning XdndSelection means the target's conversion request comes to this client as a
    // SelectionRequest, which the loop below answers.
    xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);

    // Sends one format-32 ClientMessage to the target. data32[0] is always the source window, so
    // the target knows where to send XdndStatus and XdndFinished. Each call interns the type again
    // and flushes, so the message leaves at once.
    const auto send = [&](const char* type, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = target;
        message.type = intern(c, type);
        message.data.data32[0] = source;
        message.data.data32[1] = d1;
        message.data.data32[2] = d2;
        message.data.data32[3] = d3;
        message.data.data32[4] = d4;
        // An empty event mask with propagate 0 delivers the event to the client that created the
        // target window.
        xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(c);
    };
    const xcb_atom_t statusAtom = intern(c, "XdndStatus");
    const xcb_atom_t finishedAtom = intern(c, "XdndFinished");

    // Version 5 goes in the top byte of data32[1]. Bit 0 is left clear, meaning at most three
    // types follow in d2..d4; here only text/uri-list.
    send("XdndEnter", 5u << 24, uriListAtom, XCB_ATOM_NONE, XCB_ATOM_NONE);
    // x goes in the high 16 bits and y in the low 16 bits: (420 << 16) | 290 for the example
    // above. The action asked for is copy.
    send("XdndPosition", 0, (x << 16) | (y & 0xffff), XCB_CURRENT_TIME, copy);

    // The phase makes XdndStatus count only before the drop and XdndFinished only after it.
    enum class Phase { positioned, dropped } phase = Phase::positioned;
    // The window answers as long as a test waits (the tests' patience, from
    // their CTest entry).
    const char* patience = std::getenv("OSTREL_TEST_PATIENCE");
    // 120 s when the variable is unset. A non-numeric value gives atoi's 0, so the deadline has
    // already passed and the program fails at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(patience ? std::atoi(patience) : 120);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polls rather than blocks so the deadline is still checked, sleeping 5 ms whenever
        // nothing is queued.
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            if (xcb_connection_has_error(c))
                return fail("the X connection broke");
            struct timespec pause {0, 5'000'000};
            nanosleep(&pause, nullptr);
            continue;
        }
        // Events sent with SendEvent carry the high bit of response_type; masking with 0x7f treats
        // them like any other event.
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == statusAtom && phase == Phase::positioned) {
                // Bit 0 of data32[1] in XdndStatus is the target's acceptance. Without it the drag
                // is withdrawn with XdndLeave and the program exits with 1.
                if (!(message->data.data32[1] & 1)) {
                    send("XdndLeave", 0, 0, 0, 0);
                    std::free(event);
                    std::printf("refused\n");
                    return 1;
                }
                // The drop's timestamp goes in data32[2].
                send("XdndDrop", 0, XCB_CURRENT_TIME, 0, 0);
                phase = Phase::dropped;
            } else if (message->type == finishedAtom && phase == Phase::dropped) {
                // In XdndFinished, bit 0 of data32[1] says whether the target accepted the drop.
                const bool accepted = message->data.data32[1] & 1;
                std::free(event);
                std::printf(accepted ? "dropped\n" : "refused\n");
                return accepted ? 0 : 1;
            }
        } else if (kind == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            // A property of None in the notify tells the requestor the conversion failed; any
            // other selection or target gets that answer.
            notify.property = XCB_ATOM_NONE;
            if (request->selection == selection && request->target == uriListAtom) {
                // A requestor that names no property gets the data in a property named after the
                // target.
                const xcb_atom_t property = request->property ? request->property : request->target;
                // Replaces the property with the whole list at once as 8-bit data typed
                // text/uri-list.
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, uriListAtom, 8,
                                    uint32_t(uriList.size()), uriList.data());
                notify.property = property;
            }
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
            xcb_flush(c);
        }
        std::free(event);
    }
    // Without a status the drag is still open at the target, so it is withdrawn; once dropped, no
    // XdndLeave is sent.
    if (phase == Phase::positioned)
        send("XdndLeave", 0, 0, 0, 0);
    return fail(phase == Phase::positioned ? "no status from the target" : "the target never finished");
}
