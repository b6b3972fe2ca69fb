"""Reads screen pixels straight from the X server (libX11 through ctypes), fast
enough to poll a window every few milliseconds while a program starts."""

import ctypes
import ctypes.util

_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.c_void_p)]


class Screen:
    ALL_PLANES = ctypes.c_ulong(-1).value
    Z_PIXMAP = 2

    def __init__(self, display_name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away between the look-up and the read must not
        # end this process through Xlib's default error handler.
        self._handler = _ERROR_HANDLER(lambda display, event: 0)
        self.x.XSetErrorHandler(self._handler)
        self.display = self.x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display_name}")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.width = self.x.XDisplayWidth(self.display, 0)
        self.height = self.x.XDisplayHeight(self.display, 0)

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None

    def colours(self, area, stride=5):
        """Distinct colours in a screen area (every stride-th pixel): a rendered
        page or dialog has many, an empty or unpainted window one or two."""
        raw = self.pixels(area)
        return len(set(memoryview(raw).cast("I")[::stride])) if raw else 0

    def pixels(self, area):
        """The area's pixels as 32-bit words (rows of the area clipped to the
        screen), or b"" when nothing of it is on the screen."""
        x0, y0 = max(0, area["X"]), max(0, area["Y"])
        x1 = min(self.width, area["X"] + area["WIDTH"])
        y1 = min(self.height, area["Y"] + area["HEIGHT"])
        if x1 <= x0 or y1 <= y0:
            return b""
        image = self.x.XGetImage(self.display, self.root, x0, y0, x1 - x0, y1 - y0,
                                 self.ALL_PLANES, self.Z_PIXMAP)
        if not image:
            return b""
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError("a 24-bit screen (32 bits a pixel) is expected")
            rows = [ctypes.string_at(img.data + y * img.bytes_per_line, 4 * img.width)
                    for y in range(img.height)]
            return b"".join(rows)
        finally:
            destroy = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_XImage))(
                image.contents.destroy_image)
            destroy(image)
