"""Where the clock's round face lies in its window, read from screen pixels.

The face is a dark disc of 200 px with a 5 px margin in a 210 px window
(times the GDK scale in device pixels); the desktop behind it is bright, and
the face's shadow under a compositor darkens it without turning it blue.
"""

WINDOW = 210
MARGIN = 5
# Window pixels (at scale 1) of each button's coloured body, off its text.
CLOSE_BUTTON = (171, 31)
OPEN_BUTTON = (85, 180)


def is_face(rgb):
    # Dark and blue: a shadow over the desktop is dark too, but grey or green.
    r, g, b = rgb
    return max(rgb) < 100 and b >= r + 10 and b >= g


def _extent(pixels):
    inside = [i for i, rgb in enumerate(pixels) if is_face(rgb)]
    return (inside[0], len(pixels) - 1 - inside[-1]) if inside else None


def margins(at, area):
    """(left, right, top, bottom): the window's pixels beside the face along
    its middle row and column; `at(x, y)` reads a screen pixel."""
    width, height = area["WIDTH"], area["HEIGHT"]
    row = [at(area["X"] + x, area["Y"] + height // 2) for x in range(width)]
    column = [at(area["X"] + width // 2, area["Y"] + y) for y in range(height)]
    across, down = _extent(row), _extent(column)
    return (across or (None, None)) + (down or (None, None))


def buttons_drawn(at, area, scale):
    """What is wrong with the two buttons' colours, or "" when both are drawn."""
    def pixel(point):
        return at(area["X"] + round(point[0] * scale), area["Y"] + round(point[1] * scale))
    faults = []
    r, g, b = pixel(CLOSE_BUTTON)
    if not (r > 180 and g < 90 and b > 100):
        faults.append(f"the close button is {(r, g, b)}")
    r, g, b = pixel(OPEN_BUTTON)
    if not (b > 180 and r < 120 and 100 < g < 200):
        faults.append(f"the Open button is {(r, g, b)}")
    return "; ".join(faults)
