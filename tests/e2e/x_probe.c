/* Small X probes for the window tests.
 *   x_probe cursor         prints the name of the cursor the X server shows now
 *                          (XFixes; empty when the cursor carries no name)
 *   x_probe support ATOM   adds ATOM to the root window's _NET_SUPPORTED, as a
 *                          window manager that handles that hint announces it
 *   x_probe composited     exit 0 when a compositing manager owns the screen */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
#include <string.h>

static int print_cursor(Display* d) {
  int ev, err;
  if (!XFixesQueryExtension(d, &ev, &err)) {
    fprintf(stderr, "no XFixes\n");
    return 1;
  }
  XFixesCursorImage* img = XFixesGetCursorImage(d);
  if (!img) return 1;
  printf("%s\n", img->name ? img->name : "");
  XFree(img);
  return 0;
}

static int add_supported(Display* d, const char* name) {
  Window root = DefaultRootWindow(d);
  Atom prop = XInternAtom(d, "_NET_SUPPORTED", False);
  Atom hint = XInternAtom(d, name, False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, root, prop, 0, 4096, False, XA_ATOM, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    const Atom* atoms = (const Atom*)data;
    for (unsigned long i = 0; i < n; ++i) {
      if (atoms[i] == hint) {
        XFree(data);
        return 0;
      }
    }
    XFree(data);
  }
  XChangeProperty(d, root, prop, XA_ATOM, 32, PropModeAppend, (const unsigned char*)&hint, 1);
  XSync(d, False);
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  int rc = 2;
  if (argc == 2 && strcmp(argv[1], "cursor") == 0) rc = print_cursor(d);
  else if (argc == 3 && strcmp(argv[1], "support") == 0) rc = add_supported(d, argv[2]);
  else if (argc == 2 && strcmp(argv[1], "composited") == 0) {
    char sel[32];
    snprintf(sel, sizeof sel, "_NET_WM_CM_S%d", DefaultScreen(d));
    rc = XGetSelectionOwner(d, XInternAtom(d, sel, False)) != None ? 0 : 1;
  } else fprintf(stderr, "usage: x_probe cursor | support ATOM | composited\n");
  XCloseDisplay(d);
  return rc;
}
