// Asset serving throughput: answers per CPU-second for the page's script
// module (Brotli decode + headers) and for index.html (decode + policy
// completion), over the table packed from web/dist. With a file name as the
// second argument it also writes the module's packed bytes there, for Node's
// decoder to be timed on the same bytes (bench/assets.sh).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_core/assets.h"
#include "host_core/manifest.h"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void run(const char* label, const velmora::EmbeddedAssets& table, const std::string& policy,
         const std::string& uri, double budget) {
  std::size_t bytes = 0, n = 0;
  const double start = cpu_seconds();
  double now = start;
  while (now - start < budget) {
    for (int i = 0; i < 16; ++i) {
      velmora::AssetResponse r = velmora::serve_asset(table, policy, uri, velmora::random_nonce);
      if (r.status != 200) {
        std::fprintf(stderr, "%s: status %d\n", uri.c_str(), r.status);
        return;
      }
      bytes += r.body.size();
      ++n;
      velmora::recycle_asset_body(std::move(r.body));  // as the host does once WebKit has read it
    }
    now = cpu_seconds();
  }
  const double secs = now - start;
  std::printf("%-14s %-40s %9.0f req/CPU-s  %7.1f MB/s  (%zu bytes each)\n", label, uri.c_str(),
              static_cast<double>(n) / secs, static_cast<double>(bytes) / secs / 1e6, bytes / n);
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 2.0;
  const velmora::EmbeddedAssets& table = velmora::embedded_assets();
  const std::string policy = velmora::content_security_policy();
  const velmora::AssetRecord* module = nullptr;
  for (const auto& f : table.files) {
    const bool js = f.key.size() > 3 && f.key.compare(f.key.size() - 3, 3, ".js") == 0;
    if (js && (module == nullptr || f.raw_size > module->raw_size)) module = &f;
  }
  if (module == nullptr) {
    std::fprintf(stderr, "no script module in the table\n");
    return 1;
  }
  std::printf("module %s: %zu bytes packed, %zu bytes served\n", module->key.c_str(), module->size,
              module->raw_size);
  if (argc > 2) {
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(module->data, 1, module->size, f) != module->size) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
    std::fclose(f);
  }
  run("page module", table, policy, "velmora://app" + module->key, budget);
  run("index.html", table, policy, "velmora://app/", budget);
  return 0;
}
