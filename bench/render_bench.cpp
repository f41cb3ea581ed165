// The renderer and the image cache: a full-screen compose and flush as a
// ratio against one 77,440-byte memcpy in the same run (target: at most 20
// times); decoding the staged art with PngLoad as a ratio against libpng's
// own simplified reader on the same files.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "images/images.h"
#include "render/render.h"
#include "seconds_reporter.h"
#include "ui/shell.h"

namespace {

void openPanels() {
    RenderInit();
    for (int p = 0; p < kPlanes; ++p)
        for (int y = 0; y < kPlaneHeight; ++y)
            for (int x = 0; x < kPlaneWidth; ++x)
                renderPlanes[p].pixels[y][x] = uint16_t(p * 977 + x * 31 + y);
    auto open = [](int n, uint8_t l, uint8_t t, uint8_t r, uint8_t b) {
        struct View* v = View(n);
        v->left = l, v->top = t, v->right = r, v->bottom = b;
    };
    // Everything a busy screen shows: the main panel with text above its line
    // items, the title, the wide side panel with its soft edge and the menu.
    open(VIEW_MAIN, 0, 43, 176, 183);
    open(VIEW_TITLE, 0, 23, 176, 43);
    open(VIEW_SIDE, 78, 43, 176, 183);
    open(VIEW_MENU, 93, 60, 176, 200);
}

void BM_ComposeAndFlush(benchmark::State& state) {
    static std::vector<uint16_t> device(kPlanePixelBytes / 2);
    frameBuffer = device.data();
    openPanels();
    for (auto _ : state) {
        Compose();
        benchmark::DoNotOptimize(device.data());
    }
    frameBuffer = nullptr;
}

void BM_Memcpy77440(benchmark::State& state) {
    std::vector<uint8_t> from(kPlanePixelBytes, 1), to(kPlanePixelBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kPlanePixelBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

const std::vector<std::string>& artFiles() {
    static std::vector<std::string> files = [] {
        std::vector<std::string> found;
        if (DIR* d = opendir(kGraphicsDir)) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                    found.push_back(kGraphicsDir + name);
            }
            closedir(d);
        }
        return found;
    }();
    return files;
}

void BM_PngLoadArt(benchmark::State& state) {
    if (artFiles().empty()) state.SkipWithError("no art staged");
    for (auto _ : state) {
        for (const std::string& f : artFiles()) {
            Bitmap* b = PngLoad(f.c_str(), nullptr, nullptr, nullptr);
            benchmark::DoNotOptimize(b);
            std::free(b);
        }
    }
}

void BM_LibpngSimplifiedArt(benchmark::State& state) {
    if (artFiles().empty()) state.SkipWithError("no art staged");
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        for (const std::string& f : artFiles()) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_file(&image, f.c_str())) continue;
            image.format = PNG_FORMAT_ARGB;
            buffer.resize(PNG_IMAGE_SIZE(image));
            png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
}

BENCHMARK(BM_ComposeAndFlush);
BENCHMARK(BM_Memcpy77440);
BENCHMARK(BM_PngLoadArt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSimplifiedArt)->Unit(benchmark::kMillisecond);

// gui decodes its pictures with the heap in the state its start leaves it
// in: the font file's buffer, replaced while it starts, is a large block
// freed, after which glibc keeps freed memory up to twice that size instead
// of handing the heap's top back to the system.  A fresh process still trims:
// nearly every picture PngLoad returns and the loop frees would give pages
// back and fault them in again for the next, a cost gui does not have and
// the libpng loop, reusing one buffer, does not pay.  Both loops run in gui's
// state (its font is some 760 KB).
void heapAsInGui() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    heapAsInGui();
    SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ncompose and flush / 77,440-byte memcpy: %.1f (target at most 20)\n",
                reporter.ratio("BM_ComposeAndFlush", "BM_Memcpy77440"));
    std::printf("PngLoad / libpng simplified reader on %zu art files: %.2f\n", artFiles().size(),
                reporter.ratio("BM_PngLoadArt", "BM_LibpngSimplifiedArt"));
    return 0;
}
