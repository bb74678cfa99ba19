// glisko-ping WINDOW [SECONDS]
//
// Asks the program that owns the X window WINDOW (decimal or 0x hex) whether
// its user-interface thread still handles events: sends the window manager's
// _NET_WM_PING and waits for the copy the program sends back to the root
// window. Qt answers from its event loop, so a program stuck in a handler
// (or in a loop that stopped pumping) never answers. Exits 0 when the answer
// comes within SECONDS (default 5, fractions allowed), 1 when it does not,
// 2 when the question cannot be asked (no display, no such window, or a
// window that does not take pings).
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct TFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using TReply = std::unique_ptr<T, TFree>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The window lists the protocols it takes part in; a ping to one that does
// not list _NET_WM_PING would never be answered and prove nothing.
bool TakesPings(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t ping) {
  TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 64), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < count; ++i)
    if (atoms[i] == ping) return true;
  return false;
}

int Usage() {
  std::fputs("usage: glisko-ping WINDOW [SECONDS]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 3) return Usage();
  char* end = nullptr;
  const unsigned long id = std::strtoul(argv[1], &end, 0);
  if (*argv[1] == '\0' || *end != '\0' || id == 0 || id > 0xFFFFFFFFul) return Usage();
  const auto window = static_cast<xcb_window_t>(id);
  double seconds = 5;
  if (argc == 3) {
    seconds = std::strtod(argv[2], &end);
    if (*argv[2] == '\0' || *end != '\0' || !(seconds > 0 && seconds < 3600)) return Usage();
  }

  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    std::fputs("glisko-ping: cannot connect to the display\n", stderr);
    return 2;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;

  const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
  const xcb_atom_t ping = Atom(connection, "_NET_WM_PING");
  if (!TakesPings(connection, window, protocols, ping)) {
    std::fprintf(stderr, "glisko-ping: window 0x%lx does not exist or takes no pings\n", id);
    xcb_disconnect(connection);
    return 2;
  }

  // The answer is sent to the root window for whoever watches it (a window
  // manager does); toolkits differ in the mask they send it with, and
  // watching either needs no ownership.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);

  // The time field tells this question's answer from any other's.
  const auto stamp = static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() & 0x7FFFFFFF) | 1u;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = protocols;
  message.data.data32[0] = ping;
  message.data.data32[1] = stamp;
  message.data.data32[2] = window;
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(connection);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
  for (;;) {
    while (TReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
      if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) continue;
      const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
      if (answer->type == protocols && answer->data.data32[0] == ping && answer->data.data32[1] == stamp &&
          answer->data.data32[2] == window) {
        xcb_disconnect(connection);
        return 0;
      }
    }
    if (xcb_connection_has_error(connection)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    poll(&descriptor, 1, static_cast<int>(left.count()));
  }
  std::fprintf(stderr, "glisko-ping: window 0x%lx did not answer within %g s\n", id, seconds);
  xcb_disconnect(connection);
  return 1;
}
