/* Sends WM_DELETE_WINDOW to every top-level window named argv[1], as a window
 * manager's close button would. Exit 0 when at least one window got it. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

/* Returns 1 if the window's name equals `name` and the message was sent, otherwise 0, so main can
   add the results up. */
static int send_close(Display* d, Window w, const char* name) {
  char* title = NULL;
  int sent = 0;
  /* A window without a name makes XFetchName return zero and is skipped. */
  if (XFetchName(d, w, &title) && title) {
    if (strcmp(title, name) == 0) {
      XEvent ev;
      memset(&ev, 0, sizeof ev);
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
      ev.xclient.data.l[1] = CurrentTime;
      /* With an empty event mask the server delivers the event to the client that created the
         window. */
      XSendEvent(d, w, False, NoEventMask, &ev);
      sent = 1;
    }
    XFree(title);
  }
  return sent;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s WINDOW-NAME\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 3;
  Window root, parent, *kids = NULL;
  unsigned n = 0;
  int sent = 0;
  /* Looks at the root's direct children, without descending further. */
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) sent += send_close(d, kids[i], argv[1]);
    if (kids) XFree(kids);
  }
  XFlush(d);
  XCloseDisplay(d);
  /* 1 means no window matched; 2 and 3 are taken by wrong usage and a display that cannot be
     opened. */
  return sent ? 0 : 1;
}
