# Moves the X pointer into the screen's corner, so that no tooltip covers a
# dialog in a screenshot (libX11 through ctypes: nothing to install).
import ctypes

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
display = ctypes.c_void_p(x.XOpenDisplay(None))
if display:
    x.XWarpPointer(display, 0, ctypes.c_ulong(x.XDefaultRootWindow(display)), 0, 0, 0, 0, 2, 2)
    x.XCloseDisplay(display)
