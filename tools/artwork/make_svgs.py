#!/usr/bin/python3
"""Writes the program's vector pictures into images/ (or the given folder).

Each picture is drawn at the exact size the screens expect; the colours are
the program's own (blue #48B7FE, dark blue #008BEE, the window grey #3A4147).
"""
import os
import sys

BLUE = "#48B7FE"
DARK_BLUE = "#008BEE"
GREEN = "#35C27B"
RED = "#E5484D"
WHITE = "#FFFFFF"
GREY = "#8A949C"
BODY = "#5B6670"


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n{body}</svg>\n')


def receiver(x, y, w, h, label_arcs=True):
    """A receiver: a rounded body with an antenna dome and a status light."""
    r = h * 0.18
    parts = [
        f'<rect x="{x}" y="{y + h * 0.25}" width="{w}" height="{h * 0.75}" rx="{r}" fill="{BODY}"/>',
        f'<path d="M{x + w * 0.15} {y + h * 0.27} Q{x + w / 2} {y - h * 0.1} {x + w * 0.85} {y + h * 0.27} Z" '
        f'fill="{GREY}"/>',
        f'<circle cx="{x + w * 0.8}" cy="{y + h * 0.62}" r="{h * 0.07}" fill="{BLUE}"/>',
    ]
    return "\n".join(parts) + "\n"


def laptop(x, y, w, h):
    return (f'<rect x="{x + w * 0.1}" y="{y}" width="{w * 0.8}" height="{h * 0.78}" rx="3" fill="{BODY}"/>\n'
            f'<rect x="{x + w * 0.15}" y="{y + h * 0.07}" width="{w * 0.7}" height="{h * 0.62}" fill="#2A3035"/>\n'
            f'<rect x="{x}" y="{y + h * 0.8}" width="{w}" height="{h * 0.12}" rx="2" fill="{GREY}"/>\n')


def cable(points, dashed=False):
    path = "M" + " L".join(f"{px} {py}" for px, py in points)
    dash = ' stroke-dasharray="6 5"' if dashed else ""
    return (f'<path d="{path}" fill="none" stroke="{BLUE}" stroke-width="3" '
            f'stroke-linecap="round" stroke-linejoin="round"{dash}/>\n')


def wifi_arcs(cx, cy, size, color=WHITE, stroke=None):
    stroke = stroke or max(1.4, size * 0.14)
    out = [f'<circle cx="{cx}" cy="{cy}" r="{stroke * 0.9}" fill="{color}"/>']
    for step in (1, 2, 3):
        radius = size * 0.3 * step
        dx = radius * 0.7071
        out.append(f'<path d="M{cx - dx:.2f} {cy - dx:.2f} A{radius:.2f} {radius:.2f} 0 0 1 {cx + dx:.2f} '
                   f'{cy - dx:.2f}" fill="none" stroke="{color}" stroke-width="{stroke:.2f}" '
                   f'stroke-linecap="round"/>')
    return "\n".join(out) + "\n"


def connect_guide(width, height, device_width):
    """A receiver on the left, a laptop on the right, a USB cable between."""
    dh = height * 0.55
    body = receiver(8, height * 0.3, device_width, dh)
    lw = width * 0.32
    body += laptop(width - lw - 6, height * 0.18, lw, height * 0.7)
    port_y = height * 0.3 + dh * 0.65
    body += cable([(8 + device_width, port_y), (width * 0.5, port_y),
                   (width * 0.5, height * 0.86), (width - lw - 6 + lw * 0.2, height * 0.86)])
    body += f'<rect x="{8 + device_width - 2}" y="{port_y - 4}" width="8" height="8" rx="1" fill="{WHITE}"/>\n'
    return svg(width, height, body)


def wifi_picture(device_width):
    body = receiver(6, 10, device_width, 28)
    body += wifi_arcs(6 + device_width + 32, 30, 22, BLUE, 2.6)
    return svg(114, 40, body)


def logo():
    """The word "quabo" in round lower-case strokes; its first letter is the
    mark, a blue ring whose tail is the descender of the q."""
    stroke = 3
    top, base, ascender, descender = 11, 23, 3, 30      # x-height 12
    r = (base - top) / 2
    cy = top + r
    gap = 6                                              # between letters
    s = f'stroke="{WHITE}" stroke-width="{stroke}" fill="none" stroke-linecap="round" stroke-linejoin="round"'
    mark = f'stroke="{BLUE}" stroke-width="{stroke + 0.6}" fill="none" stroke-linecap="round"'

    letters = []
    x = 0.0

    def bowl(cx, style):
        return f'<circle cx="{cx:g}" cy="{cy:g}" r="{r:g}" {style}/>'

    # q: the ring and its tail.
    letters.append(bowl(x + r, mark) + f'<path d="M{x + 2 * r:g} {top:g} V{descender:g}" {mark}/>')
    x += 2 * r + gap
    # u
    ur = r * 0.85
    letters.append(f'<path d="M{x:g} {top:g} V{base - ur:g} A{ur:g} {ur:g} 0 0 0 {x + 2 * ur:g} {base - ur:g} '
                   f'M{x + 2 * ur:g} {top:g} V{base:g}" {s}/>')
    x += 2 * ur + gap
    # a: a round bowl with its stem on the right
    letters.append(bowl(x + r, s) + f'<path d="M{x + 2 * r:g} {top:g} V{base:g}" {s}/>')
    x += 2 * r + gap
    # b: the stem rises to the ascender on the left
    letters.append(f'<path d="M{x:g} {ascender:g} V{base:g}" {s}/>' + bowl(x + r, s))
    x += 2 * r + gap
    # o
    letters.append(bowl(x + r, s))
    x += 2 * r

    # Centred in the 170 x 32 box.
    left = (170 - x) / 2
    body = f'<g transform="translate({left:g} 0)">\n' + "\n".join(letters) + "\n</g>\n"
    return svg(170, 32, body)


PICTURES = {
    "quabo_logo.svg": logo(),
    "tick.svg": svg(10, 7, f'<path d="M1 3.6 L3.8 6 L9 1" fill="none" stroke="{WHITE}" stroke-width="1.6" '
                           f'stroke-linecap="round" stroke-linejoin="round"/>\n'),
    "tick_success.svg": svg(18, 18, f'<circle cx="9" cy="9" r="9" fill="{GREEN}"/>\n'
                                    f'<path d="M5 9.3 L7.8 12 L13 6.3" fill="none" stroke="{WHITE}" '
                                    f'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>\n'),
    "cross_cancel.svg": svg(18, 18, f'<circle cx="9" cy="9" r="8" fill="none" stroke="{BLUE}" stroke-width="2"/>\n'
                                    f'<path d="M6 6 L12 12 M12 6 L6 12" stroke="{BLUE}" stroke-width="2" '
                                    f'stroke-linecap="round"/>\n'),
    "cross_failure.svg": svg(34, 34, f'<circle cx="17" cy="17" r="17" fill="{RED}"/>\n'
                                     f'<path d="M11 11 L23 23 M23 11 L11 23" stroke="{WHITE}" stroke-width="3.2" '
                                     f'stroke-linecap="round"/>\n'),
    "red_exclamation.svg": svg(14, 14, f'<circle cx="7" cy="7" r="7" fill="{RED}"/>\n'
                                       f'<path d="M7 3.2 V8" stroke="{WHITE}" stroke-width="1.8" '
                                       f'stroke-linecap="round"/>\n'
                                       f'<circle cx="7" cy="10.6" r="1.1" fill="{WHITE}"/>\n'),
    "disconnect_devices.svg": svg(204, 91, receiver(6, 22, 70, 55) + laptop(130, 14, 68, 64)
                                  + cable([(76, 58), (98, 58)]) + cable([(110, 58), (132, 70)], dashed=True)
                                  + f'<path d="M100 48 L108 68" stroke="{RED}" stroke-width="3" '
                                    f'stroke-linecap="round"/>\n'),
    "connect_module.svg": connect_guide(250, 101, 60),
    "connect_kvoplus.svg": connect_guide(250, 99, 84),
    "connect_tarn.svg": connect_guide(269, 111, 92),
    "connect_tarn2.svg": connect_guide(269, 111, 100),
    "play_button.svg": svg(80, 80, f'<circle cx="40" cy="40" r="38" fill="#000000" fill-opacity="0.45" '
                                   f'stroke="{WHITE}" stroke-width="3"/>\n'
                                   f'<path d="M32 25 L58 40 L32 55 Z" fill="{WHITE}"/>\n'),
    "wifi_module.svg": wifi_picture(40),
    "wifi_kvoplus.svg": wifi_picture(56),
    "wifi_tarn.svg": wifi_picture(62),
    "wifi_tarn2.svg": wifi_picture(66),
    "wifi.svg": svg(16, 13, wifi_arcs(8, 11.5, 12, WHITE, 1.6)),
    "lock.svg": svg(13, 15, f'<path d="M3.5 7 V4.5 A3 3 0 0 1 9.5 4.5 V7" fill="none" stroke="{WHITE}" '
                            f'stroke-width="1.6"/>\n'
                            f'<rect x="1" y="6.5" width="11" height="8" rx="1.5" fill="{WHITE}"/>\n'),
    "export_logs.svg": svg(18, 18, f'<path d="M3 1 H11 L15 5 V17 H3 Z" fill="none" stroke="{WHITE}" '
                                   f'stroke-width="1.6" stroke-linejoin="round"/>\n'
                                   f'<path d="M9 7 V13 M6.5 10.5 L9 13 L11.5 10.5" fill="none" stroke="{WHITE}" '
                                   f'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>\n'),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "images")
    os.makedirs(folder, exist_ok=True)
    for name, text in PICTURES.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
