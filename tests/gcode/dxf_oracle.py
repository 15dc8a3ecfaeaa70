#!/usr/bin/python3
"""Writes the DXF drawings of the CAD-reading test with ezdxf and measures each as ezdxf reads it.

Usage: dxf_oracle.py DIR. Prints one line a drawing: name, min x, min y, max x, max y and the total
length of what a CAD program shows of its model seen from above (blocks placed, paper space and
hidden layers left out), every curve flattened to within 0.001 mm.
"""
import math
import sys

import ezdxf
from ezdxf import path

# A 40 x 20 rectangle with corners of radius 5, at (10, 7): vertices with the bulge of the segment
# that starts there (tan of a quarter turn / 4).
Q = math.tan(math.pi / 8)
ROUNDED = [(15, 7, 0), (45, 7, Q), (50, 12, 0), (50, 22, Q), (45, 27, 0), (15, 27, Q), (10, 22, 0), (10, 12, Q)]


def rounded(version):
    doc = ezdxf.new(version)
    msp = doc.modelspace()
    if version == "R12":
        poly = msp.add_polyline2d([(x, y) for x, y, _ in ROUNDED], close=True)
        for vertex, (_, _, bulge) in zip(poly.vertices, ROUNDED):
            vertex.dxf.bulge = bulge
    else:
        msp.add_lwpolyline(ROUNDED, format="xyb", close=True)
    return doc


def fillets(_):
    doc = ezdxf.new("R2000")
    msp = doc.modelspace()
    # Counter-clockwise about (0, 0) up to angle 0, then clockwise about (20, -5) down to angle 0.
    msp.add_lwpolyline([(-10, -5, 0), (0, -5, Q), (5, 0, 0), (5, 10, 0)], format="xyb")
    msp.add_lwpolyline([(10, 0, 0), (15, 0, -Q), (20, -5, 0), (20, -15, 0)], format="xyb")
    return doc


def bulge_circle(_):
    doc = ezdxf.new("R2000")
    doc.modelspace().add_lwpolyline([(3, 4, 1), (13, 4, 1)], format="xyb", close=True)
    return doc


def part_block(doc):
    part = doc.blocks.new("PART", base_point=(2, 1))
    part.add_lwpolyline([(0, 0, 0), (8, 0, 0), (8, 4, 1), (0, 4, 0)], format="xyb", close=True)
    part.add_circle((4, 2), 1)
    part.add_line((0, 0), (8, 4), dxfattribs={"layer": "PEN"})
    return part


def blocks(_):
    doc = ezdxf.new("R2000")
    doc.layers.add("PEN")
    part_block(doc)
    msp = doc.modelspace()
    msp.add_blockref("PART", (50, 40), dxfattribs={"rotation": 30, "xscale": 2, "yscale": -1})
    msp.add_blockref("PART", (20, 10), dxfattribs={"rotation": 30, "xscale": 2, "yscale": -1})
    outer = doc.blocks.new("OUTER", base_point=(0, 0))
    outer.add_blockref("PART", (10, 0), dxfattribs={"rotation": 90})
    outer.add_line((0, 0), (10, 0))
    msp.add_blockref("OUTER", (70, 0), dxfattribs={"rotation": -45, "xscale": 1.5, "yscale": 1.5})
    return doc


def unused_block(_):
    doc = ezdxf.new("R2000")
    unused = doc.blocks.new("TREE")
    unused.add_circle((0, 0), 50)
    unused.add_line((-50, 0), (50, 0))
    doc.modelspace().add_line((1, 1), (6, 2))
    return doc


def paper_space(_):
    doc = ezdxf.new("R2000")
    doc.modelspace().add_lwpolyline([(0, 0), (10, 0), (10, 10)])
    doc.layout("Layout1").add_line((0, 0), (420, 297))
    return doc


def hidden_layers(_):
    doc = ezdxf.new("R2000")
    doc.layers.add("FROZEN").freeze()
    doc.layers.add("OFF").off()
    msp = doc.modelspace()
    msp.add_line((0, 0), (10, 5))
    msp.add_line((0, 0), (300, 300), dxfattribs={"layer": "FROZEN"})
    msp.add_circle((-100, 0), 30, dxfattribs={"layer": "OFF"})
    return doc


def mirrored(_):
    doc = ezdxf.new("R2000")
    msp = doc.modelspace()
    # In its plane seen from below: X is the drawing's -X and the bulges turn the other way.
    msp.add_lwpolyline([(10, 0, 0), (20, 0, 0.5), (20, 10, 0), (10, 10, -1)], format="xyb", close=True,
                       dxfattribs={"extrusion": (0, 0, -1)})
    msp.add_arc((15, 20), 5, 0, 90, dxfattribs={"extrusion": (0, 0, -1)})
    return doc


def fit_spline(_):
    doc = ezdxf.new("R2000")
    msp = doc.modelspace()
    msp.add_spline([(0, 0), (10, 8), (20, 3), (30, 12), (42, 0)])
    spline = msp.add_spline([(0, 30), (15, 40), (30, 30)])
    spline.dxf.start_tangent = (0, 1, 0)
    spline.dxf.end_tangent = (0, -1, 0)
    return doc


def rational(_):
    doc = ezdxf.new("R2000")
    msp = doc.modelspace()
    msp.add_rational_spline([(10, 0), (10, 10), (0, 10)], [1, math.sqrt(0.5), 1], degree=2,
                            knots=[0, 0, 0, 1, 1, 1])
    return doc


def near_limit(_):
    doc = ezdxf.new("R2000")
    # An arc that stays inside the 1,000,000 mm limit while its circle reaches past it.
    doc.modelspace().add_lwpolyline([(999990, 0, 0.2), (1000000, 0, 0)], format="xyb")
    return doc


def tilted(_):
    doc = ezdxf.new("R2000")
    msp = doc.modelspace()
    plane = {"extrusion": (0.6, 0, 0.8)}
    msp.add_circle((0, 0), 5, dxfattribs=plane)
    msp.add_lwpolyline([(20, 0), (30, 0), (30, 10), (20, 10)], close=True, dxfattribs={**plane, "elevation": 2})
    # In drawing coordinates: a major axis in the plane and a ratio that make it a circle from above.
    msp.add_ellipse((20, 0), (4, 0, -3), 0.8, dxfattribs=plane)
    return doc


def spline_corner(_):
    doc = ezdxf.new("R2000")
    # Two straight cubic pieces meeting at (10, 0) through a knot of multiplicity 3.
    points = [(0, 0), (10 / 3, 0), (20 / 3, 0), (10, 0), (10, 10 / 3), (10, 20 / 3), (10, 10)]
    doc.modelspace().add_open_spline(points, degree=3, knots=[0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2])
    return doc


DRAWINGS = {
    "rounded-r12": (rounded, "R12"),
    "rounded-r2000": (rounded, "R2000"),
    "rounded-r2018": (rounded, "R2018"),
    "fillets": (fillets, None),
    "bulge-circle": (bulge_circle, None),
    "blocks": (blocks, None),
    "unused-block": (unused_block, None),
    "paper-space": (paper_space, None),
    "hidden-layers": (hidden_layers, None),
    "mirrored": (mirrored, None),
    "fit-spline": (fit_spline, None),
    "rational": (rational, None),
    "near-limit": (near_limit, None),
    "tilted": (tilted, None),
    "spline-corner": (spline_corner, None),
}


def shown(doc, entity, layer):
    state = doc.layers.get(layer) if doc.layers.has_entry(layer) else None
    return state is None or not (state.is_off() or state.is_frozen())


def curves(doc, entities, inherited=None):
    for e in entities:
        layer = e.dxf.layer
        if inherited is not None and layer == "0":
            layer = inherited
        if not shown(doc, e, layer):
            continue
        if e.dxftype() == "INSERT":
            yield from curves(doc, e.virtual_entities(), layer)
        else:
            yield e


def measure(doc):
    xs, ys, length = [], [], 0.0
    for e in curves(doc, doc.modelspace()):
        points = list(path.make_path(e).flattening(0.001))
        xs += [p.x for p in points]
        ys += [p.y for p in points]
        # Seen from above: Z goes.
        length += sum(math.hypot(b.x - a.x, b.y - a.y) for a, b in zip(points, points[1:]))
    return min(xs), min(ys), max(xs), max(ys), length


def main():
    folder = sys.argv[1]
    for name, (make, version) in DRAWINGS.items():
        doc = make(version)
        doc.saveas(f"{folder}/{name}.dxf")
        again = ezdxf.readfile(f"{folder}/{name}.dxf")
        print(name, " ".join(f"{v:.6f}" for v in measure(again)))


if __name__ == "__main__":
    main()
