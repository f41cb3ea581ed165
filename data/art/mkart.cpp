// mkart LIST DIR: draws every picture named in LIST (images.txt) into DIR as
// a PNG of the listed colour type.  The shapes are described in the list.
#include <png.h>

#include "pngwrite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Ordered field by field through std::tie so it can key the map that numbers palette entries in
// writePng. The default value, all zero, is fully transparent black, which is what every canvas
// starts as.
struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator<(const Rgba& o) const {
        return std::tie(r, g, b, a) < std::tie(o.r, o.g, o.b, o.a);
    }
};

// Pixels are row-major at index y*width+x. set silently drops points off the canvas, so shapes may
// reach past the edges without checks.
struct Canvas {
    int width, height;
    std::vector<Rgba> pixels;
    Canvas(int w, int h) : width(w), height(h), pixels(size_t(w) * h) {}
    void set(int x, int y, Rgba c) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y) * width + x] = c;
    }
    void rect(int x0, int y0, int x1, int y1, Rgba c) {  // inclusive
        // Both corners are included, so rect(0,0,2,0) paints three pixels; an x1 below x0 paints
        // nothing.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    // Each edge is drawn whole, so the corners are set twice.
    void outline(int x0, int y0, int x1, int y1, Rgba c) {
        for (int x = x0; x <= x1; ++x) set(x, y0, c), set(x, y1, c);
        for (int y = y0; y <= y1; ++y) set(x0, y, c), set(x1, y, c);
    }
};

// "none" yields the transparent zero colour; otherwise only "#" and six hex digits, e.g. "#ff8000"
// gives r 255, g 128, b 0 at alpha 255. A false return makes main take the word as the number.
bool parseColour(const std::string& s, Rgba* c) {
    if (s == "none") {
        *c = Rgba{};
        return true;
    }
    unsigned v;
    if (s.size() != 7 || s[0] != '#' || std::sscanf(s.c_str() + 1, "%x", &v) != 1) return false;
    *c = Rgba{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
    return true;
}

// Moves from a toward b by i/n of the difference in integer arithmetic, truncating toward zero:
// from 200 to 0 with i=1, n=4 gives 150. An n below 1 counts as 1, so a one-row gradient does not
// divide by zero.
Rgba lerp(Rgba a, Rgba b, int i, int n) {
    auto mix = [&](uint8_t x, uint8_t y) { return uint8_t(x + (int(y) - x) * i / std::max(1, n)); };
    return Rgba{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// Tests each pixel's centre against the centre of the w-by-h box starting at column x0, with
// radius half the shorter side. Centres within r-1.5 take fill, the ring out to r takes rim, and
// the corners stay as they were. For 16 by 16, pixel (0,8) lies about 7.52 from the centre, so it
// is rim.
void disc(Canvas& c, int x0, int w, int h, Rgba fill, Rgba rim) {
    const double cx = x0 + w / 2.0, cy = h / 2.0, r = std::min(w, h) / 2.0;
    for (int y = 0; y < h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d <= r - 1.5)
                c.set(x, y, fill);
            else if (d <= r)
                c.set(x, y, rim);
        }
    }
}

// A column keeps the rows within half-reach+0.5 of the middle, and reach grows toward the apex:
// with right the columns narrow from left to right, so the point faces right. For 8 by 8 pointing
// right, the last column keeps only rows 3 and 4.
void triangle(Canvas& c, Rgba ink, bool right) {
    const double half = c.height / 2.0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            double reach = (right ? x + 1 : c.width - x) * half / c.width;
            if (std::abs(y + 0.5 - half) <= half - reach + 0.5) c.set(x, y, ink);
        }
    }
}

// A canvas taller than wide gets an upright body with its cap on top and cells stacked from the
// bottom; otherwise the cap is on the right and cells run from the left. level cells are drawn,
// each a quarter of the body's inner length. For 24 by 12 the body is (1,3)-(21,8), span 4: cell 0
// covers x 3..5, cell 1 x 7..9, rows 5..6.
void battery(Canvas& c, int level, Rgba cell, Rgba body) {
    const bool upright = c.height > c.width;
    // Body from (x0, y0) to (x1, y1) and a cap on the top or the right.
    int x0 = 1, y0 = upright ? c.height / 10 + 1 : 3, x1 = upright ? c.width - 2 : c.width - 3,
        y1 = upright ? c.height - 2 : c.height - 4;
    if (upright)
        c.rect(c.width / 3, 1, c.width - c.width / 3 - 1, y0 - 1, body);
    else
        c.rect(x1 + 1, c.height / 2 - 2, x1 + 2, c.height / 2 + 1, body);
    c.outline(x0, y0, x1, y1, body);
    for (int k = 0; k < level; ++k) {
        if (upright) {
            int span = (y1 - y0 - 1) / 4;
            c.rect(x0 + 2, y1 - 1 - (k + 1) * span + 1, x1 - 2, y1 - 1 - k * span - 1, cell);
        } else {
            int span = (x1 - x0 - 1) / 4;
            c.rect(x0 + 1 + k * span + 1, y0 + 2, x0 + (k + 1) * span, y1 - 2, cell);
        }
    }
}

// The first listed colour is c1 and the second c2; a missing one is transparent. n is the level,
// lit count or frame count depending on the shape. False for an unknown shape, or for spin and
// fill-n without a positive n, so main reports the line.
bool draw(Canvas& c, const std::string& shape, int n, const std::vector<Rgba>& colours) {
    auto colour = [&](size_t i) { return i < colours.size() ? colours[i] : Rgba{}; };
    const Rgba c1 = colour(0), c2 = colour(1);
    if (shape == "fill") {
        c.rect(0, 0, c.width - 1, c.height - 1, c1);
    } else if (shape == "vgrad") {
        // Dividing by height-1 makes the first row exactly c1 and the last exactly c2; for height
        // 5, row 2 is halfway.
        for (int y = 0; y < c.height; ++y)
            c.rect(0, y, c.width - 1, y, lerp(c1, c2, y, c.height - 1));
    } else if (shape == "frame") {
        c.rect(0, 0, c.width - 1, c.height - 1, c1);
        c.outline(0, 0, c.width - 1, c.height - 1, c2);
    } else if (shape == "frame-top" || shape == "frame-sides" || shape == "frame-bottom") {
        // The parts of a box drawn in pieces: its top, rows of its middle and
        // its bottom, each with the border only where the box has one.
        c.rect(0, 0, c.width - 1, c.height - 1, c1);
        // The side columns are drawn on every piece so stacked pieces give continuous sides; only
        // the top and bottom pieces add a horizontal edge.
        c.rect(0, 0, 0, c.height - 1, c2);
        c.rect(c.width - 1, 0, c.width - 1, c.height - 1, c2);
        if (shape == "frame-top") c.rect(0, 0, c.width - 1, 0, c2);
        if (shape == "frame-bottom") c.rect(0, c.height - 1, c.width - 1, c.height - 1, c2);
    } else if (shape == "round") {
        // Corner radius is a quarter of the shorter side, at least 1. dx and dy measure how far a
        // pixel lies beyond the inner rectangle whose edges are r in from the canvas's, zero along
        // the straight stretches; pixels farther than r from it stay untouched. For 16 by 16, r is
        // 4: (0,0) is 5.66 away and skipped, (0,4) is 4 away and gets c2, (5,5) gets c1.
        const int r = std::max(1, std::min(c.width, c.height) / 4);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                int dx = std::max({0, r - x, x - (c.width - 1 - r)});
                int dy = std::max({0, r - y, y - (c.height - 1 - r)});
                double d = std::hypot(dx, dy);
                bool edge = x == 0 || y == 0 || x == c.width - 1 || y == c.height - 1;
                if (d > r) continue;
                // c2 marks the outermost pixel ring of each arc and the straight parts of the
                // canvas edge.
                c.set(x, y, d > r - 1 || (edge && (dx == 0 || dy == 0)) ? c2 : c1);
            }
        }
    } else if (shape == "disc") {
        disc(c, 0, c.width, c.height, c1, c2);
    } else if (shape == "tri-left" || shape == "tri-right") {
        triangle(c, c1, shape == "tri-right");
    } else if (shape == "bars") {
        // Four bars 3 pixels wide at x 1, 5, 9 and 13, each a quarter of height-2 taller than the
        // last; the first n take c1. For height 16 the first bar's top row is 12 and the last's is
        // 1.
        for (int k = 0; k < 4; ++k) {
            int top = c.height - 1 - (k + 1) * (c.height - 2) / 4;
            c.rect(1 + k * 4, top, 3 + k * 4, c.height - 2, k < n ? c1 : c2);
        }
    } else if (shape == "battery") {
        battery(c, n, c1, c2);
    } else if (shape == "spin" || shape == "fill-n") {
        if (n <= 0) return false;
        // The canvas holds n frames side by side, each width/n wide; leftover columns on the right
        // stay transparent.
        const int w = c.width / n;
        for (int k = 0; k < n; ++k) {
            if (shape == "fill-n") {
                // Frame k has background c2 and a column filled to (k+1)/n of height-2, so the
                // last frame is full.
                c.rect(k * w, 0, k * w + w - 1, c.height - 1, c2);
                c.rect(k * w + 2, c.height - 1 - (k + 1) * (c.height - 2) / n, k * w + w - 3,
                       c.height - 2, c1);
            } else {
                // Frame k places a 3-by-3 dot at angle 2πk/n clockwise from the top, inset 3
                // pixels from the frame's edges; frame 0's dot is centred on row 3.
                double angle = 2 * M_PI * k / n;
                int cx = k * w + w / 2 + int(std::lround(std::sin(angle) * (w / 2 - 3)));
                int cy = c.height / 2 - int(std::lround(std::cos(angle) * (c.height / 2 - 3)));
                c.rect(k * w, 0, k * w + w - 1, c.height - 1, c2);
                c.rect(cx - 1, cy - 1, cx + 1, cy + 1, c1);
            }
        }
    } else if (shape == "check") {
        // A fixed grey border around a c2 box; a transparent c1 leaves the box empty, any other
        // draws a two-pixel-thick tick that falls to the middle column and rises after it.
        c.rect(0, 0, c.width - 1, c.height - 1, c2);
        c.outline(0, 0, c.width - 1, c.height - 1, Rgba{0x69, 0x69, 0x69, 255});
        if (c1.a != 0) {
            for (int x = 2; x < c.width - 2; ++x) {
                int y =
                    x < c.width / 2 ? c.height / 2 + (x - 2) - 1 : c.height - 4 - (x - c.width / 2);
                c.rect(x, y, x, y + 1, c1);
            }
        }
    } else if (shape == "lock") {
        c.rect(0, 0, c.width - 1, c.height - 1, c2);
        const int bodyTop = c.height / 2;
        c.rect(1, bodyTop, c.width - 2, c.height - 1, c1);
        const int shift = c2.a == 0 ? 2 : 0;  // an open lock lifts its shackle
        c.outline(3, 1, c.width - 4, bodyTop + 1 - shift, c1);
        // With the shackle lifted, the column at x 3 is cleared from bodyTop-2 to bodyTop, so its
        // left leg no longer meets the body.
        c.rect(3, bodyTop - shift, 3, bodyTop, c2.a == 0 ? Rgba{} : c1);
    } else {
        return false;
    }
    return true;
}

// Works on a copy so the palette normalising and white background leave the canvas alone. False
// for an unknown type, more than 256 colours in a palette picture, or a failed write.
bool writePng(const Canvas& c, const std::string& type, const std::string& path) {
    std::vector<Rgba> px = c.pixels;
    bool transparent = std::any_of(px.begin(), px.end(), [](Rgba p) { return p.a != 255; });
    int colourType;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    std::map<Rgba, int> index;
    if (type == "palette") {
        colourType = PNG_COLOR_TYPE_PALETTE;
        for (Rgba& p : px) {
            // Every fully transparent pixel becomes the zero colour, so all share one palette
            // entry whatever their RGB. Indices follow first appearance; the 257th distinct colour
            // fails the picture.
            if (p.a == 0) p = Rgba{};
            if (index.count(p)) continue;
            if (index.size() == 256) return false;
            index.emplace(p, int(index.size()));
        }
        palette.resize(index.size());
        alphas.resize(index.size());
        // Map order differs from index order, so each entry is placed by its stored index.
        for (auto& [colour, i] : index) {
            palette[size_t(i)] = png_color{colour.r, colour.g, colour.b};
            alphas[size_t(i)] = colour.a;
        }
    } else if (type == "grey") {
        // An alpha channel is added only when some pixel is not fully opaque.
        colourType = transparent ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    } else if (type == "rgb") {
        colourType = PNG_COLOR_TYPE_RGB;
        // Transparent parts of an opaque picture show white.
        for (Rgba& p : px) {
            // Composites over white: alpha 0 gives 255, alpha 255 keeps v, and black at alpha 128
            // gives 127.
            auto over = [&](uint8_t v) { return uint8_t((v * p.a + 255 * (255 - p.a)) / 255); };
            p = Rgba{over(p.r), over(p.g), over(p.b), 255};
        }
    } else if (type == "rgba") {
        colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    } else {
        return false;
    }

    PngPicture out{c.width, c.height, colourType, palette, {}, {}};
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // Only the entries up to the last translucent one need a tRNS value.
        size_t last = alphas.size();
        while (last > 0 && alphas[last - 1] == 255) --last;
        // Missing tRNS entries count as opaque in PNG, so alphas {0, 255, 128, 255, 255} are cut
        // to their first three.
        out.alphas.assign(alphas.begin(), alphas.begin() + long(last));
    }
    for (const Rgba& p : px) {
        switch (colourType) {
            case PNG_COLOR_TYPE_PALETTE:
                // index.at finds every pixel, since the same normalised copy built the map.
                out.data.push_back(png_byte(index.at(p)));
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                // Luma with weights 0.299, 0.587 and 0.114 in thousandths: pure red 255 gives 76.
                out.data.push_back(png_byte((299 * p.r + 587 * p.g + 114 * p.b) / 1000));
                if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) out.data.push_back(p.a);
                break;
            case PNG_COLOR_TYPE_RGB:
                out.data.insert(out.data.end(), {p.r, p.g, p.b});
                break;
            default:
                out.data.insert(out.data.end(), {p.r, p.g, p.b, p.a});
                break;
        }
    }
    return WritePng(path, out);
}

}  // namespace

// Each list line is name, width, height, type, shape, then words: one that parses as a colour is
// appended, any other sets n through atoi, the last winning. A failed line is reported with its
// number and sets status 1 while the rest are still drawn; 2 means wrong arguments.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkart LIST DIR\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    std::string line;
    int lineNo = 0, status = 0;
    while (std::getline(list, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string name, type, shape, word;
        int width = 0, height = 0, n = 0;
        in >> name >> width >> height >> type >> shape;
        std::vector<Rgba> colours;
        while (in >> word) {
            Rgba c;
            if (parseColour(word, &c))
                colours.push_back(c);
            else
                n = std::atoi(word.c_str());
        }
        Canvas canvas(width, height);
        // Short-circuiting runs draw and writePng only for positive sizes, writing to DIR/name.
        if (width <= 0 || height <= 0 || !draw(canvas, shape, n, colours) ||
            !writePng(canvas, type, std::string(argv[2]) + "/" + name)) {
            std::fprintf(stderr, "%s:%d: cannot draw %s\n", argv[1], lineNo, name.c_str());
            status = 1;
        }
    }
    return status;
}
