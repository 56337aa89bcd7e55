#!/usr/bin/python3
"""Draws the images the web service serves (resources/images/) in the station's colours.

The build uses the committed files; run this only to change a picture:
    python3 resources/make_images.py        (needs Debian's python3-pil and fonts-dejavu-core)
Each picture is drawn four times larger and scaled down, so edges are smooth, then saved with a
small palette (GIF) or with an alpha channel (PNG, the page-header logo).
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")
S = 4  # supersampling factor

BLACK = (0, 0, 0)
TEAL = (0, 153, 153)
CYAN = (0, 255, 255)
DARK = (0, 51, 51)
MID = (0, 85, 85)
YELLOW = (255, 255, 0)
WHITE = (255, 255, 255)
RED = (220, 40, 40)
ORANGE = (255, 150, 0)
ICE = (40, 110, 190)
STEAM = (70, 90, 110)
BLUE = (30, 90, 200)

FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def font(size, bold=True):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    try:
        return ImageFont.truetype(os.path.join(FONT_DIR, name), size)
    except OSError:
        return ImageFont.load_default()


def canvas(w, h, bg=BLACK, mode="RGB"):
    img = Image.new(mode, (w * S, h * S), bg)
    return img, ImageDraw.Draw(img)


def box(x0, y0, x1, y1):
    """A rectangle given in final pixels, covering whole pixels x0..x1, y0..y1."""
    return (x0 * S, y0 * S, (x1 + 1) * S - 1, (y1 + 1) * S - 1)


def centred_text(d, cx, cy, text, size, fill):
    f = font(int(size * S))
    l, t, r, b = d.textbbox((0, 0), text, font=f)
    d.text((cx * S - (l + r) / 2, cy * S - (t + b) / 2), text, font=f, fill=fill)


def finish_gif(img, name, w, h, colours=64):
    small = img.resize((w, h), Image.LANCZOS).convert("RGB")
    small = small.quantize(colors=colours, method=Image.MEDIANCUT, dither=Image.NONE)
    small.save(os.path.join(OUT, name), optimize=True)


def finish_png(img, name, w, h):
    img.resize((w, h), Image.LANCZOS).save(os.path.join(OUT, name), optimize=True)


def checkbox(name, ticked):
    img, d = canvas(13, 13)
    d.rectangle(box(0, 0, 12, 12), fill=TEAL)
    d.rectangle(box(1, 1, 11, 11), fill=DARK)
    if ticked:
        pts = [(3, 6.5), (5.5, 9.5), (10, 3)]
        d.line([(x * S, y * S) for x, y in pts], fill=YELLOW, width=int(2 * S), joint="curve")
    finish_gif(img, name, 13, 13, 16)


def delete_mark():
    img, d = canvas(13, 13)
    d.rectangle(box(0, 0, 12, 12), fill=TEAL)
    d.rectangle(box(1, 1, 11, 11), fill=DARK)
    for a, b in (((3, 3), (10, 10)), ((10, 3), (3, 10))):
        d.line([(a[0] * S, a[1] * S), (b[0] * S, b[1] * S)], fill=RED, width=int(2 * S))
    finish_gif(img, "delete.gif", 13, 13, 16)


def round_badge(fill, ring):
    img, d = canvas(16, 16)
    d.ellipse((S // 2, S // 2, 16 * S - S // 2, 16 * S - S // 2), fill=ring)
    d.ellipse((2 * S, 2 * S, 14 * S, 14 * S), fill=fill)
    return img, d


def icon_unknown():
    img, d = round_badge(TEAL, DARK)
    centred_text(d, 8, 8, "?", 11, WHITE)
    finish_gif(img, "znk_icon.gif", 16, 16, 32)


def icon_shoutcast():
    img, d = round_badge(ORANGE, DARK)
    bolt = [(9, 2.5), (4.5, 9), (7.5, 9), (6.5, 13.5), (11.5, 6.5), (8.5, 6.5)]
    d.polygon([(x * S, y * S) for x, y in bolt], fill=YELLOW, outline=BLACK)
    finish_gif(img, "sc_icon.gif", 16, 16, 32)


def icon_steamcast():
    img, d = round_badge(STEAM, DARK)
    for i, y in enumerate((5.5, 10)):
        pts = []
        for k in range(0, 41):
            x = 3.5 + k * 9 / 40
            pts.append((x * S, (y + 1.1 * math.sin(x * 1.2 + i)) * S))
        d.line(pts, fill=WHITE, width=int(1.1 * S))
    finish_gif(img, "steam_icon.gif", 16, 16, 32)


def icon_icecast():
    img, d = round_badge(ICE, DARK)
    c = 8 * S
    for k in range(3):
        a = k * math.pi / 3
        dx, dy = math.cos(a) * 5 * S, math.sin(a) * 5 * S
        d.line((c - dx, c - dy, c + dx, c + dy), fill=WHITE, width=int(1.5 * S))
    d.ellipse((c - 1.5 * S, c - 1.5 * S, c + 1.5 * S, c + 1.5 * S), fill=CYAN)
    finish_gif(img, "ice_icon.gif", 16, 16, 32)


def icon_live365():
    img, d = round_badge(BLUE, DARK)
    centred_text(d, 8, 8.3, "365", 6, WHITE)
    finish_gif(img, "l365_icon.gif", 16, 16, 32)


def waves(d, cx, cy, radii, colour, width):
    for r in radii:
        d.arc((cx - r, cy - r, cx + r, cy + r), -50, 50, fill=colour, width=width)


def logo():
    img, d = canvas(23, 23, (0, 0, 0, 0), "RGBA")
    d.ellipse((0, 0, 23 * S - 1, 23 * S - 1), fill=TEAL + (255,))
    d.ellipse((2 * S, 2 * S, 21 * S - 1, 21 * S - 1), fill=DARK + (255,))
    z = [(6, 6.5), (15.5, 6.5), (7.5, 16), (16.5, 16)]
    d.line([(x * S, y * S) for x, y in z], fill=CYAN + (255,), width=int(2.2 * S))
    finish_png(img, "znk_logo.png", 23, 23)


def button():
    img, d = canvas(88, 31)
    d.rectangle(box(0, 0, 87, 30), fill=TEAL)
    d.rectangle(box(1, 1, 86, 29), fill=BLACK)
    d.rectangle(box(2, 2, 27, 28), fill=DARK)
    waves(d, 9 * S, 15.5 * S, (5 * S, 9 * S, 13 * S), CYAN, int(1.6 * S))
    d.ellipse((7 * S, 13.5 * S, 11 * S, 17.5 * S), fill=YELLOW)
    centred_text(d, 57, 11, "ZARNIK", 11, CYAN)
    centred_text(d, 57, 23, "stream monitor", 6, YELLOW)
    finish_gif(img, "znk_button.gif", 88, 31)


def gradient(d, x0, y0, x1, y1, top, bottom):
    for y in range(y0 * S, (y1 + 1) * S):
        t = (y - y0 * S) / max(1, (y1 + 1 - y0) * S - 1)
        c = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        d.line((x0 * S, y, (x1 + 1) * S - 1, y), fill=c)


def skin():
    # The player script lays its controls over these wells: the display at (12,10)-(287,61),
    # the play and stop buttons at (14,72)-(45,103) and (52,72)-(83,103), the volume groove at
    # (112,84)-(271,91), the brand line at the bottom right.
    img, d = canvas(300, 131)
    d.rounded_rectangle(box(0, 0, 299, 130), radius=10 * S, fill=TEAL)
    d.rounded_rectangle(box(2, 2, 297, 128), radius=9 * S, fill=DARK)
    gradient(d, 4, 4, 295, 126, (0, 70, 70), (0, 20, 20))
    d.rounded_rectangle(box(11, 9, 288, 62), radius=4 * S, fill=TEAL)
    d.rounded_rectangle(box(12, 10, 287, 61), radius=4 * S, fill=(0, 12, 12))
    for x0 in (14, 52):
        d.ellipse(box(x0 - 1, 71, x0 + 32, 104), fill=TEAL)
        d.ellipse(box(x0, 72, x0 + 31, 103), fill=(0, 30, 30))
    d.rounded_rectangle(box(110, 82, 273, 93), radius=5 * S, fill=TEAL)
    d.rounded_rectangle(box(112, 84, 271, 91), radius=3 * S, fill=(0, 12, 12))
    f = font(8 * S, bold=False)
    d.text((112 * S, 97 * S), "volume", font=f, fill=(0, 170, 170))
    waves(d, 283 * S, 88 * S, (4 * S, 8 * S, 12 * S), (0, 170, 170), int(1.4 * S))
    fb = font(10 * S)
    d.text((196 * S, 110 * S), "LumoraAudio", font=fb, fill=(0, 200, 200))
    finish_gif(img, "lm_skin.gif", 300, 131, 128)


def portrait():
    img, d = canvas(100, 120)
    gradient(d, 0, 0, 99, 119, (0, 90, 90), (0, 20, 20))
    d.ellipse(box(18, 70, 81, 150), fill=(0, 40, 40))
    d.ellipse(box(33, 20, 66, 62), fill=(0, 40, 40))
    d.ellipse(box(35, 22, 64, 60), fill=(20, 130, 130))
    d.arc(box(26, 14, 73, 58), 195, 345, fill=(0, 40, 40), width=5 * S)
    d.rectangle(box(0, 0, 99, 119), outline=TEAL, width=S)
    finish_gif(img, "me.gif", 100, 120)


def main():
    os.makedirs(OUT, exist_ok=True)
    checkbox("checkbox.gif", False)
    checkbox("checkbox_check.gif", True)
    delete_mark()
    icon_unknown()
    icon_shoutcast()
    icon_steamcast()
    icon_icecast()
    icon_live365()
    logo()
    button()
    skin()
    portrait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
