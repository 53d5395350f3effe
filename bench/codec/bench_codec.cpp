// Decoding rates of the codec glue beside the libraries it stands next to,
// on the same images: the 64, 128 and 256 pixel tiles cut from the earth
// photograph through jpeg_uncompress and through TurboJPEG's
// tjDecompress2 to RGBX; GIF icons through gif_uncompress and through
// giflib's DGifSlurp. Both sides allocate the decoded image, as a caller
// that keeps it must: TurboJPEG writes into a fresh malloc'd buffer (a
// line also gives its rate into one buffer kept for every decode). Rounds
// alternate between the two sides; each round
// decodes one image on both sides in turns of 64 decodes for about 20 ms of
// processor time each and gives a rate for each side. The median and range
// of the rounds are printed with the ratio of the medians.
// Aims: the JPEG glue at least 0.95 of TurboJPEG's rate on each tile, the
// GIF decoder at least giflib's rate; exit status 1 when an aim is missed.
// Option: --rounds=N (default 15).
#include "matrix/codec/gif_codec.h"
#include "matrix/codec/jpeg_codec.h"

#include "runtime/memory/d_alloc.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

int g_rounds = 15;

std::vector<unsigned char> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The calling thread's processor time: another process taking the
// processor away does not count, as it would in wall time.
double thread_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Decodes in one turn of a side: enough that switching sides (and the
// caches each library warms) costs little beside them.
constexpr int kBatch = 64;

// Seconds of one turn.
double time_of_batch(const std::function<void()>& decode) {
  const double start = thread_seconds();
  for (int i = 0; i < kBatch; ++i) decode();
  return thread_seconds() - start;
}

struct Spread {
  double median, low, high;
};

Spread spread_of(std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  return {rates[rates.size() / 2], rates.front(), rates.back()};
}

struct Result {
  std::string name;
  Spread ours, theirs;
  double aim;
};

// One round: turns of kBatch decodes of each side, which side first
// alternating, until each side has had about 20 ms; a rate per side.
Result compare(const std::string& name, double aim, const std::function<void()>& ours,
               const std::function<void()>& theirs) {
  ours();
  theirs();  // warm caches and the allocators
  std::vector<double> our_rates, their_rates;
  for (int round = 0; round < g_rounds; ++round) {
    double our_time = 0, their_time = 0;
    long batches = 0;
    while (our_time < 0.02 || their_time < 0.02) {
      if (batches % 2 == 0) {
        our_time += time_of_batch(ours);
        their_time += time_of_batch(theirs);
      } else {
        their_time += time_of_batch(theirs);
        our_time += time_of_batch(ours);
      }
      ++batches;
    }
    our_rates.push_back(double(kBatch) * batches / our_time);
    their_rates.push_back(double(kBatch) * batches / their_time);
  }
  return {name, spread_of(our_rates), spread_of(their_rates), aim};
}

struct MemoryReader {
  const std::vector<unsigned char>* bytes;
  std::size_t at;
};

int read_memory(GifFileType* file, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(file->UserData);
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(count), reader->bytes->size() - reader->at);
  std::memcpy(out, reader->bytes->data() + reader->at, take);
  reader->at += take;
  return static_cast<int>(take);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      g_rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      rest.push_back(argv[i]);
    }
  }
  char folder[] = "/tmp/bench_codec.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  const std::string dir = folder;
  const std::string command = std::string("/usr/bin/python3 '") + KELDAR_CODEC_FIXTURE_SCRIPT + "' '" + dir +
                              "' '" + KELDAR_EARTH_JPG + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the image script failed (python3-pil, libjpeg-turbo-progs, xplanet-images)\n");
    return 2;
  }

  std::vector<Result> results;
  std::vector<double> kept_buffer;  // ratios against TurboJPEG into one buffer
  tjhandle turbo = tjInitDecompress();
  for (int size : {64, 128, 256}) {
    const std::vector<unsigned char> tile = read_file(dir + "/tile_" + std::to_string(size) + ".jpg");
    std::vector<unsigned char> target(std::size_t(size) * size * 4);
    auto ours = [&] {
      int width = 0, height = 0;
      unsigned char* pixels = jpeg_uncompress(&width, &height, tile.data(), tile.size());
      if (pixels == nullptr || width != size) std::abort();
      benchmark::DoNotOptimize(pixels[0]);
      std::free(pixels);
    };
    auto turbo_into = [&](unsigned char* out) {
      int width = 0, height = 0, subsampling = 0, colours = 0;
      if (tjDecompressHeader3(turbo, tile.data(), tile.size(), &width, &height, &subsampling, &colours) != 0 ||
          tjDecompress2(turbo, tile.data(), tile.size(), out, width, 0, height, TJPF_RGBX, 0) != 0) {
        std::abort();
      }
      benchmark::DoNotOptimize(out[0]);
    };
    auto theirs = [&] {
      auto* out = static_cast<unsigned char*>(std::malloc(target.size()));
      turbo_into(out);
      std::free(out);
    };
    auto theirs_kept = [&] { turbo_into(target.data()); };
    results.push_back(compare("jpeg tile " + std::to_string(size), 0.95, ours, theirs));
    const Result kept = compare("jpeg tile " + std::to_string(size), 0, ours, theirs_kept);
    kept_buffer.push_back(kept.ours.median / kept.theirs.median);
  }
  tjDestroy(turbo);

  for (const char* icon : {"two_colours_87a.gif", "transparent_89a.gif", "sixteen_87a.gif"}) {
    const std::vector<unsigned char> bytes = read_file(dir + "/" + icon);
    auto ours = [&] {
      int width = 0, height = 0;
      gif_palette palette;
      std::uint32_t* pixels = gif_uncompress(&width, &height, &palette, bytes.data(), bytes.size());
      if (pixels == nullptr) std::abort();
      benchmark::DoNotOptimize(pixels[0]);
      d_f_ree(pixels);
    };
    auto theirs = [&] {
      MemoryReader reader{&bytes, 0};
      int error = 0;
      GifFileType* gif = DGifOpen(&reader, read_memory, &error);
      if (gif == nullptr || DGifSlurp(gif) != GIF_OK) std::abort();
      benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits[0]);
      DGifCloseFile(gif, &error);
    };
    results.push_back(compare(std::string("gif icon ") + icon, 1.0, ours, theirs));
  }
  std::filesystem::remove_all(dir);

  for (const Result& r : results) {
    const std::string name = r.name;
    benchmark::RegisterBenchmark(("Codec/ours/" + name).c_str(), [t = 1.0 / r.ours.median](benchmark::State& st) {
      for (auto _ : st) st.SetIterationTime(t);
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Codec/library/" + name).c_str(), [t = 1.0 / r.theirs.median](benchmark::State& st) {
      for (auto _ : st) st.SetIterationTime(t);
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();

  bool missed = false;
  std::printf("%d rounds each, decodes per second: median [lowest, highest]\n", g_rounds);
  for (const Result& r : results) {
    const double ratio = r.ours.median / r.theirs.median;
    const bool met = ratio >= r.aim;
    missed = missed || !met;
    std::printf("%-32s ours %9.0f [%9.0f, %9.0f]  library %9.0f [%9.0f, %9.0f]  ratio %.3f (aim %.2f) %s\n",
                r.name.c_str(), r.ours.median, r.ours.low, r.ours.high, r.theirs.median, r.theirs.low,
                r.theirs.high, ratio, r.aim, met ? "met" : "MISSED");
  }
  for (std::size_t i = 0; i < kept_buffer.size(); ++i) {
    std::printf("%-32s ratio %.3f against TurboJPEG writing into one kept buffer\n", results[i].name.c_str(),
                kept_buffer[i]);
  }
  return missed ? 1 : 0;
}
