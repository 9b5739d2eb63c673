"""Single pixels of a window on a local X display, read over the X protocol itself (GetImage of
one pixel): cheap enough to be asked many times a second while a fade runs, where a screenshot
of the whole window (xwd) would take the machine from the terminal and the program.

Speaks just enough of the protocol for that: the connection set-up (no authorisation, as a
private Xvfb without -auth takes it), GetGeometry and GetImage. Every read is bounded.
"""

import socket
import struct

TIMEOUT = 10.0


class XError(Exception):
    pass


class Display:
    """A connection to the display ":N" by its local socket."""

    def __init__(self, display):
        number = display.split(":", 1)[1].split(".")[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(TIMEOUT)
        try:
            try:
                self.sock.connect("/tmp/.X11-unix/X" + number)
            except OSError:
                # Without /tmp/.X11-unix the server listens in the abstract namespace alone.
                self.sock.connect("\0/tmp/.X11-unix/X" + number)
            # Little-endian requests, protocol 11.0, no authorisation.
            self.sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
            status, _, _, _, length = struct.unpack("<BBHHH", self._read(8))
            setup = self._read(4 * length)
            if status != 1:
                raise XError("the display refused the connection: %r" % setup[:64])
            self.visuals, self.image_order = visuals(setup)
        except BaseException:
            self.sock.close()
            raise

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise XError("the display closed the connection")
            data += chunk
        return data

    def _reply(self):
        """The reply to the last request: its 32 bytes and what follows them."""
        head = self._read(32)
        while head[0] > 1:  # an event, though none was asked for
            head = self._read(32)
        if head[0] == 0:
            raise XError("X error %d" % head[1])
        length, = struct.unpack("<I", head[4:8])
        return head, self._read(4 * length)

    def size(self, window):
        """The window's width and height in pixels (GetGeometry)."""
        self.sock.sendall(struct.pack("<BxHI", 14, 2, window))
        head, _ = self._reply()
        return struct.unpack("<HH", head[16:20])

    def pixel(self, window, x, y):
        """The colour (r, g, b) of the window's pixel x, y (GetImage of one pixel, ZPixmap), or
        None where the window cannot be read now (not mapped, say)."""
        self.sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, window, x, y, 1, 1, 0xFFFFFFFF))
        try:
            head, data = self._reply()
        except XError:
            return None
        visual, = struct.unpack("<I", head[8:12])
        masks = self.visuals.get(visual)
        if masks is None or len(data) < 4:
            return None
        value, = struct.unpack("<I" if self.image_order == 0 else ">I", data[:4])
        return tuple((value & mask) >> ((mask & -mask).bit_length() - 1) for mask in masks)


def visuals(setup):
    """The TrueColor visuals the set-up reply lists (id: red, green and blue masks), and the
    byte order of images (0 least significant byte first)."""
    vendor_length, = struct.unpack("<H", setup[16:18])
    screens, formats, image_order = setup[20], setup[21], setup[22]
    at = 32 + (vendor_length + 3) // 4 * 4 + 8 * formats
    found = {}
    for _ in range(screens):
        depths = setup[at + 39]
        at += 40
        for _ in range(depths):
            count, = struct.unpack("<H", setup[at + 2:at + 4])
            at += 8
            for _ in range(count):
                visual, kind = struct.unpack("<IB", setup[at:at + 5])
                red, green, blue = struct.unpack("<III", setup[at + 8:at + 20])
                if kind == 4 and red and green and blue:
                    found[visual] = (red, green, blue)
                at += 24
    return found, image_order
