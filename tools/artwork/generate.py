#!/usr/bin/python3
"""Renders the editor's artwork: the two panel plates and the knob cap.

    /usr/bin/python3 tools/artwork/generate.py [output-dir] [--preview DIR]

Writes bg.png (1553 x 672, RGB), bg-2x.png and bg-adv.png (1800 x 812, RGB)
and knob.png (1024 x 1024, RGBA) into output-dir (default: the repository's
resources/). Every random texture comes from fixed seeds, so the same numpy and
Pillow give the same pixels. Needs Debian's python3-numpy and python3-pil.

The plates are designed in editor coordinates (900 x 406) and mapped onto each
image the way the editor draws it: bg-adv.png and bg-2x.png are an exact 2x,
enough for the panel at 200 % on a 1x screen (or 100 % on a 2x screen) pixel
for pixel; bg.png is the normal plate for screens that show the panel at up to
about 1.6 device pixels per panel pixel, cropped by about 32 source pixels left
and right when it covers the window, so its features are placed through that
crop. --preview also writes copies with the controls' outlines drawn over them,
for checking the placement.
"""

import argparse
import os
import sys

import numpy as np
from PIL import Image, ImageDraw

WINDOW_W, WINDOW_H = 900.0, 406.0

# Where the editor puts things (window pixels), per layout.
LAYOUTS = {
    "normal": {
        "sections": [1.0 + i * 224.5 for i in range(4)],
        "width": 224.5,
        # (centre x, centre y, dial diameter) of every visible knob
        "knobs": [(113.5, 217.0, 84.0), (337.5, 159.0, 56.0), (337.5, 254.0, 56.0),
                  (562.5, 159.0, 56.0), (562.5, 254.0, 56.0), (786.5, 159.0, 56.0)],
        "select": (38.0, 139.0, 151.0, 22.0),
    },
    "advanced": {
        "sections": [1.0 + i * 179.6 for i in range(5)],
        "width": 179.6,
        "knobs": [(91.0, 159.0, 56.0), (91.0, 254.0, 56.0), (270.5, 217.0, 84.0),
                  (450.0, 159.0, 56.0), (450.0, 254.0, 56.0), (629.5, 159.0, 56.0),
                  (629.5, 254.0, 56.0), (809.0, 159.0, 56.0), (809.0, 254.0, 56.0)],
        "select": (195.0, 139.0, 151.0, 22.0),
    },
}

HEADER_GROOVE_Y = 70.0
FOOTER_GROOVE_Y = 374.0
SECTION_GROOVE_TOP = 82.0
SECTION_GROOVE_BOTTOM = 362.0
TITLE_Y = 103.0  # centre line of the section captions (drawn at y 97, height 12)
SCREWS = [(12.0, 12.0), (888.0, 12.0), (12.0, 394.0), (888.0, 394.0)]
LIGHT = np.array([-0.55, -0.62, 0.56])  # from the upper left, towards the viewer
LIGHT = LIGHT / np.linalg.norm(LIGHT)


def smooth_step(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def coverage(distance, pixel):
    """Anti-aliased inside-coverage of a signed distance (negative inside)."""
    return np.clip(0.5 - distance / pixel, 0.0, 1.0)


def blur_1d(a, radius, axis):
    """Box blur along one axis (edges clamped), via a cumulative sum."""
    if radius < 1:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (radius + 1, radius)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis)
    hi = np.take(c, np.arange(2 * radius + 1, c.shape[axis]), axis=axis)
    lo = np.take(c, np.arange(0, c.shape[axis] - 2 * radius - 1), axis=axis)
    return (hi - lo) / (2 * radius + 1)


def blur(a, radius, axis=None, passes=3):
    """Approximately Gaussian blur: repeated box blurs."""
    axes = (0, 1) if axis is None else (axis,)
    for _ in range(passes):
        for ax in axes:
            a = blur_1d(a, radius, ax)
    return a


# --------------------------------------------------------------------------- plates


def brushed(rng, h, w, scale):
    """Horizontal brushing: streaks long in x, a pixel or two across in y."""
    # Rendered wider than needed and cropped, so the blurs have no edge effects.
    margin = int(400 * scale)
    full = brushed_wide(rng, h, w + 2 * margin, scale)
    return full[:, margin:margin + w]


def brushed_wide(rng, h, w, scale):
    fine = blur(rng.standard_normal((h, w)), int(40 * scale), axis=1, passes=2)
    fine /= fine.std() + 1e-9
    rows = blur(rng.standard_normal((h, 1)), 1, axis=0, passes=1)
    rows = np.repeat(rows / (rows.std() + 1e-9), w, axis=1)
    long = blur(rng.standard_normal((h, w)), int(160 * scale), axis=1, passes=2)
    long /= long.std() + 1e-9
    # A few deeper scratches along the brushing direction.
    scratches = np.zeros((h, w))
    for _ in range(int(90 * scale)):
        y = rng.integers(0, h)
        x0 = rng.integers(0, w)
        length = rng.integers(int(80 * scale), int(500 * scale))
        scratches[y, x0:x0 + length] += rng.uniform(0.6, 1.4)
    scratches = blur(scratches, int(12 * scale), axis=1, passes=1)
    grain = rng.standard_normal((h, w))
    return 1.4 * fine + 1.1 * rows + 0.8 * long - 2.2 * scratches + 0.6 * grain


def blasted(rng, h, w, scale):
    """Bead-blasted finish: isotropic, fine, matte."""
    grain = rng.standard_normal((h, w))
    soft = blur(rng.standard_normal((h, w)), max(1, int(round(1.5 * scale))), passes=2)
    soft /= soft.std() + 1e-9
    mottle = blur(rng.standard_normal((h + 80, w + 80)), int(10 * scale), passes=2)[40:-40, 40:-40]
    mottle /= mottle.std() + 1e-9
    return 1.1 * grain + 1.2 * soft + 0.35 * mottle


def groove(coord, centre, pixel, depth):
    """Shading of an engraved V-groove across one axis: the wall facing away
    from the light is dark, the far wall catches a highlight."""
    d = coord - centre
    dark = np.clip(1.0 - np.abs(d + 0.55) / 0.9, 0.0, 1.0)
    light = np.clip(1.0 - np.abs(d - 0.85) / 0.75, 0.0, 1.0)
    soften = min(1.0, 0.6 / pixel)
    return depth * soften * (-1.0 * dark + 0.55 * light)


def span_mask(coord, start, end, pixel):
    """1 inside [start, end] along one axis, with soft ends."""
    return smooth_step(start - pixel, start + pixel, coord) * (
        1.0 - smooth_step(end - pixel, end + pixel, coord))


def knob_wells(rng, wx, wy, pixel, knobs):
    """Spot-faced recesses under the knobs: a turned floor and a rim whose
    upper-left wall is shadowed and lower-right wall lit. Returns the floor's
    value, its coverage and the rim shading to add."""
    floor = np.zeros_like(wx)
    mask = np.zeros_like(wx)
    rim_shade = np.zeros_like(wx)
    light_phi = np.arctan2(LIGHT[1], LIGHT[0])
    # one random turning profile along the radius, a quarter window pixel apart
    profile_r = np.arange(0.0, 80.0, 0.25)
    profile = blur(rng.standard_normal(profile_r.size), 1, axis=0, passes=1)
    profile /= profile.std() + 1e-9
    for cx, cy, d in knobs:
        radius = 0.5 * d + 9.0
        dx, dy = wx - cx, wy - cy
        r = np.hypot(dx, dy)
        inside = coverage(r - radius, pixel)
        phi = np.arctan2(dy, dx)
        # turned metal shines in two opposite wedges facing the light
        wedge = (0.5 + 0.5 * np.cos(2.0 * (phi - light_phi))) ** 2 * smooth_step(0.0, radius, r)
        turned = 190.0 + 9.0 * wedge + 2.2 * np.interp(r, profile_r, profile)
        floor = floor * (1.0 - inside) + turned * inside
        mask = np.maximum(mask, inside)
        rim = np.clip(1.0 - np.abs(r - radius) / 1.3, 0.0, 1.0) * min(1.0, 0.6 / pixel)
        facing = (dx * LIGHT[0] + dy * LIGHT[1]) / np.maximum(r, 1e-6)
        rim_shade -= rim * 26.0 * facing
    return floor, mask, rim_shade


def screw_layer(wx, wy, pixel):
    """Hex-socket button screws set in counterbores; returns (value, alpha)."""
    value = np.zeros_like(wx)
    alpha = np.zeros_like(wx)
    head_r = 5.4
    for cx, cy in SCREWS:
        dx, dy = wx - cx, wy - cy
        r = np.hypot(dx, dy)
        ux, uy = dx / np.maximum(r, 1e-6), dy / np.maximum(r, 1e-6)
        facing = ux * LIGHT[0] + uy * LIGHT[1]
        # the counterbore: a dark gap round the head
        bore = coverage(r - (head_r + 0.9), pixel)
        head = coverage(r - head_r, pixel)
        # flat top, then a rounded shoulder that catches the light on one side
        shoulder = smooth_step(0.62 * head_r, head_r, r)
        head_v = 178.0 + 10.0 * (-(dx * LIGHT[0] + dy * LIGHT[1]) / head_r) * (1.0 - shoulder)
        head_v += shoulder * (70.0 * facing - 25.0)
        # hexagonal socket, turned differently on each screw
        angle = (0.7 * cx + 1.3 * cy) % (np.pi / 3.0)
        ca, sa = np.cos(angle), np.sin(angle)
        sx, sy = ca * dx + sa * dy, -sa * dx + ca * dy
        hexd = np.maximum.reduce([np.abs(sx * np.cos(k * np.pi / 3) + sy * np.sin(k * np.pi / 3))
                                  for k in range(3)]) - 2.1
        socket = coverage(hexd, pixel)
        # inside the socket: the wall nearest the light is in shadow, the far wall lit
        socket_v = 46.0 + 30.0 * np.clip((dx * LIGHT[0] + dy * LIGHT[1]) / 2.1, -1.0, 1.0)
        v = bore * 62.0
        v = v * (1.0 - head) + head * head_v
        v = v * (1.0 - socket) + socket * socket_v
        a = np.maximum(bore, head)
        value = value * (1.0 - a) + v * a
        alpha = np.maximum(alpha, a)
    return value, alpha


def render_plate(layout_name, width, height, to_window, seed):
    layout = LAYOUTS[layout_name]
    rng = np.random.default_rng(seed)
    px = np.arange(width) + 0.5
    py = np.arange(height) + 0.5
    gx, gy = np.meshgrid(px, py)
    wx, wy = to_window(gx, gy)
    pixel = float(np.mean(np.diff(to_window(np.array([0.0, 1.0]), np.array([0.0, 0.0]))[0])))
    scale = 1.0 / pixel / 2.0  # texture scale relative to the 2x plate

    # Base metal: brushed sections, bead-blasted header and foot bands.
    band = np.maximum(1.0 - smooth_step(HEADER_GROOVE_Y - 0.5, HEADER_GROOVE_Y + 0.5, wy),
                      smooth_step(FOOTER_GROOVE_Y - 0.5, FOOTER_GROOVE_Y + 0.5, wy))
    brush = brushed(rng, height, width, scale)
    blast = blasted(rng, height, width, scale)
    value = np.where(band > 0.5, 184.0 + 2.4 * blast, 197.0 + 2.6 * brush)

    # Broad light: brighter towards the upper left, falling off to the corners.
    u, v = wx / WINDOW_W, wy / WINDOW_H
    value += 9.0 * (1.0 - 0.6 * u - 0.8 * v)
    value -= 10.0 * ((u - 0.5) ** 2 * 1.2 + (v - 0.45) ** 2 * 1.6)

    # Knob wells and the selector's seat.
    floor, floor_mask, rim_shade = knob_wells(rng, wx, wy, pixel, layout["knobs"])
    # the floor keeps the plate's broad light, but not its brushing
    light = 9.0 * (1.0 - 0.6 * u - 0.8 * v) - 10.0 * ((u - 0.5) ** 2 * 1.2 + (v - 0.45) ** 2 * 1.6)
    value = value * (1.0 - floor_mask) + (floor + light) * floor_mask + rim_shade
    sx, sy, sw, sh = layout["select"]
    seat = np.maximum(np.abs(wx - (sx + sw / 2)) - (sw / 2 + 3.0),
                      np.abs(wy - (sy + sh / 2)) - (sh / 2 + 3.0))
    inner = coverage(seat, pixel)
    edge = np.clip(1.0 - np.abs(seat) / 1.1, 0.0, 1.0) * min(1.0, 0.6 / pixel)
    toward = np.where(np.abs(wx - (sx + sw / 2)) - sw / 2 > np.abs(wy - (sy + sh / 2)) - sh / 2,
                      np.sign(wx - (sx + sw / 2)) * LIGHT[0], np.sign(wy - (sy + sh / 2)) * LIGHT[1])
    value += inner * -4.0 - edge * 22.0 * toward

    # Grooves: header and foot separators across the whole panel, one between
    # neighbouring sections, and short rules flanking every section caption.
    across = span_mask(wx, 6.0, WINDOW_W - 6.0, pixel)
    value += across * (groove(wy, HEADER_GROOVE_Y, pixel, 48.0) + groove(wy, FOOTER_GROOVE_Y, pixel, 48.0))
    down = span_mask(wy, SECTION_GROOVE_TOP, SECTION_GROOVE_BOTTOM, pixel)
    w = layout["width"]
    for x0 in layout["sections"][1:]:
        value += down * groove(wx, x0, pixel, 44.0)
    for x0 in layout["sections"]:
        centre = x0 + w / 2
        for a, b in ((x0 + 16.0, centre - 50.0), (centre + 50.0, x0 + w - 16.0)):
            value += span_mask(wx, a, b, pixel) * groove(wy, TITLE_Y, pixel, 26.0)

    screws, screw_alpha = screw_layer(wx, wy, pixel)
    value = value * (1.0 - screw_alpha) + screws * screw_alpha

    # A faint cool tint, as anodised aluminium has.
    rgb = np.stack([value * 0.992, value * 0.997, value * 1.006], axis=-1)
    return np.clip(np.round(rgb), 0, 255).astype(np.uint8)


def adv_to_window(x, y):
    return x / 2.0, y / 2.0


def normal_to_window(x, y):
    # The editor covers 900 x 406 with source x 32..1522 and y 0..672.
    return (x - 32.0) * (900.0 / 1490.0), y * (406.0 / 672.0)


# --------------------------------------------------------------------------- knob cap


def render_knob(size=1024, seed=7):
    rng = np.random.default_rng(seed)
    ss = 2  # supersampling
    n = size * ss
    c = n / 2.0
    radius = 0.49 * n
    p = np.arange(n) + 0.5
    gx, gy = np.meshgrid(p, p)
    dx, dy = gx - c, gy - c
    rr = np.hypot(dx, dy)
    r = rr / radius
    phi = np.arctan2(dy, dx)
    light_phi = np.arctan2(LIGHT[1], LIGHT[0])
    ux, uy = dx / np.maximum(rr, 1e-6), dy / np.maximum(rr, 1e-6)
    facing = ux * LIGHT[0] + uy * LIGHT[1]

    # Face: concentric machining marks, the anisotropic sheen of turned metal,
    # and a broad highlight from the upper left.
    ring_noise = blur(rng.standard_normal(int(radius) + 8), 2, axis=0, passes=2)
    ring_noise /= ring_noise.std() + 1e-9
    ring_index = np.clip(rr.astype(int), 0, ring_noise.size - 1)
    rings = 0.9 * ring_noise[ring_index] + 0.5 * np.sin(rr * 0.9) + 0.3 * np.sin(rr * 0.23 + 2.0)
    sheen = np.cos(phi - light_phi)
    wedge = (0.5 + 0.5 * np.cos(2.0 * (phi - light_phi))) ** 3
    face = 128.0 + 92.0 * wedge * (0.75 + 0.25 * sheen) + 12.0 * sheen + 5.0 * rings
    face += 10.0 * (1.0 - r) ** 2
    # Turning centre: a tiny dimple.
    dimple = coverage(rr - 0.035 * radius, 1.0)
    face -= dimple * (22.0 + 18.0 * facing)

    # Polished chamfer between the face and the knurled skirt.
    chamfer_in, chamfer_out = 0.80, 0.90
    chamfer = 150.0 + 95.0 * facing + 25.0 * np.abs(np.cos(phi - light_phi)) ** 10
    # Knurled skirt: fine serrations round the rim, lit by their own facing.
    teeth = 72
    tooth = np.cos(phi * teeth)
    skirt_facing = facing * 0.75 + 0.35 * np.sin(phi * teeth) * np.cos(phi - light_phi + 1.57)
    skirt = 108.0 + 70.0 * skirt_facing - 14.0 * (tooth > 0.3)
    skirt += 18.0 * smooth_step(0.985, 0.93, r)
    value = np.where(r < chamfer_in, face, np.where(r < chamfer_out, chamfer, skirt))
    # Soft transitions between the zones.
    edge_a = np.clip(1.0 - np.abs(r - chamfer_in) * radius / 3.0, 0.0, 1.0)
    value -= 22.0 * edge_a
    edge_b = np.clip(1.0 - np.abs(r - chamfer_out) * radius / 2.5, 0.0, 1.0)
    value -= 40.0 * edge_b
    # Darkened outer lip so the cap separates from the panel.
    value -= 40.0 * smooth_step(0.975, 1.0, r)
    value += rng.standard_normal((n, n)) * 1.2

    alpha = coverage(rr - radius, 1.0)
    rgb = np.stack([value * 0.99, value * 0.995, value * 1.01], axis=-1)
    rgb = np.clip(rgb, 0.0, 255.0)
    # Downsample with premultiplied alpha so the rim stays clean.
    pre = rgb * alpha[..., None]
    pre = pre.reshape(size, ss, size, ss, 3).mean(axis=(1, 3))
    a = alpha.reshape(size, ss, size, ss).mean(axis=(1, 3))
    colour = np.where(a[..., None] > 0, pre / np.maximum(a[..., None], 1e-6), 0.0)
    out = np.concatenate([colour, (a * 255.0)[..., None]], axis=-1)
    out = np.clip(np.round(out), 0, 255).astype(np.uint8)
    out[out[..., 3] == 0] = 0
    return out


# --------------------------------------------------------------------------- output


def save_png(array, path):
    mode = "RGBA" if array.shape[2] == 4 else "RGB"
    Image.fromarray(array, mode).save(path, optimize=True, compress_level=9)
    print(f"{path}: {array.shape[1]} x {array.shape[0]} {mode}, {os.path.getsize(path)} bytes")


def write_preview(array, to_window_inverse, layout_name, path):
    img = Image.fromarray(array, "RGB").convert("RGB")
    draw = ImageDraw.Draw(img)
    for cx, cy, d in LAYOUTS[layout_name]["knobs"]:
        x0, y0 = to_window_inverse(cx - 0.3706 * d, cy - 0.3706 * d)
        x1, y1 = to_window_inverse(cx + 0.3706 * d, cy + 0.3706 * d)
        draw.ellipse([x0, y0, x1, y1], outline=(200, 40, 40))
    sx, sy, sw, sh = LAYOUTS[layout_name]["select"]
    x0, y0 = to_window_inverse(sx, sy)
    x1, y1 = to_window_inverse(sx + sw, sy + sh)
    draw.rectangle([x0, y0, x1, y1], outline=(40, 40, 200))
    img.save(path)


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default=os.path.join(root, "resources"))
    parser.add_argument("--preview", metavar="DIR")
    args = parser.parse_args(argv)
    os.makedirs(args.output, exist_ok=True)

    adv = render_plate("advanced", 1800, 812, adv_to_window, seed=20261)
    normal = render_plate("normal", 1553, 672, normal_to_window, seed=20262)
    normal_2x = render_plate("normal", 1800, 812, adv_to_window, seed=20263)
    knob = render_knob()
    save_png(normal, os.path.join(args.output, "bg.png"))
    save_png(normal_2x, os.path.join(args.output, "bg-2x.png"))
    save_png(adv, os.path.join(args.output, "bg-adv.png"))
    save_png(knob, os.path.join(args.output, "knob.png"))

    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
        write_preview(adv, lambda x, y: (x * 2.0, y * 2.0), "advanced",
                      os.path.join(args.preview, "bg-adv-preview.png"))
        write_preview(normal, lambda x, y: (x * 1490.0 / 900.0 + 32.0, y * 672.0 / 406.0),
                      "normal", os.path.join(args.preview, "bg-preview.png"))
        write_preview(normal_2x, lambda x, y: (x * 2.0, y * 2.0), "normal",
                      os.path.join(args.preview, "bg-2x-preview.png"))


if __name__ == "__main__":
    main(sys.argv[1:])
