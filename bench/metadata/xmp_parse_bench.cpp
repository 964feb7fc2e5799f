// parse_xmp throughput on a 16 MiB packet and per typical 8 KB sidecar, beside xmllint's
// streaming parse of the same 16 MiB file (the bar to reach).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "metadata/xmp/fields.hpp"
#include "testkit.hpp"

namespace {

// Measures XMP parsing on two generated packets, one near 16 MiB and one of sidecar size, and
// field reading on the smaller one. Both packets are a body set between a shared head and tail:
// the head leaves `rdf:Description` open and the tail closes it, so a body must consist of
// complete child elements. Packets are built before the timed loops. The large one is also written
// to a file for xmllint, and both sides report bytes per second.
const std::string kHead =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:darktable=\"http://darktable.sf.net/\" "
    "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" xmp:Rating=\"3\" xmp:CreatorTool=\"darktable 4.2.1\" "
    "darktable:xmp_version=\"5\">\n";
const std::string kTail = "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";

// A darktable-like sidecar of about 8 KB: keywords and an edit history.
std::string typical_sidecar() {
  std::string s = kHead;
  s += "   <dc:subject><rdf:Bag><rdf:li>Travel</rdf:li><rdf:li>Paris</rdf:li></rdf:Bag></dc:subject>\n";
  s += "   <lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|Paris</rdf:li></rdf:Bag></lr:hierarchicalSubject>\n";
  s += "   <darktable:history><rdf:Seq>\n";
  int n = 0;
  // Whole history entries are added until 8,000 bytes are reached, and the closing tags follow, so
  // the result is a little longer than that. The entries are numbered from 0 without gaps.
  while (s.size() < 8000) {
    s += "     <rdf:li darktable:num=\"" + std::to_string(n++) +
         "\" darktable:operation=\"exposure\" darktable:enabled=\"1\" darktable:modversion=\"6\" "
         "darktable:params=\"0000000000000000000000000000803f0000484200000000\" darktable:multi_name=\"\" "
         "darktable:multi_priority=\"0\" darktable:blendop_version=\"13\"/>\n";
  }
  s += "   </rdf:Seq></darktable:history>\n";
  return s + kTail;
}

// A packet of 16 MiB within the node limit: list items of about 200 bytes of text.
std::string big_packet() {
  std::string s = kHead + "   <dc:description><rdf:Bag>\n";
  // Each item is 213 bytes, and its `&amp;` gives the parser an entity to decode in every one.
  std::string item = "    <rdf:li>" + std::string(180, 'x') + " &amp; more</rdf:li>\n";
  while (s.size() + item.size() + 200 < 16 * 1024 * 1024) s += item;
  // The loop kept 200 bytes free. This line and the tail need fewer than 100, so the packet ends
  // just below 16 MiB.
  s += "   </rdf:Bag></dc:description>\n";
  return s + kTail;
}

void BM_ParseXmp16MiB(benchmark::State& state) {
  std::string p = big_packet();
  for (auto _ : state) {
    auto doc = vyx::xmp::parse_xmp(p);
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.size()));
}
BENCHMARK(BM_ParseXmp16MiB)->Unit(benchmark::kMillisecond);

void BM_ParseXmpTypicalSidecars(benchmark::State& state) {
  std::string p = typical_sidecar();
  for (auto _ : state) {
    // One iteration parses the sidecar 10,000 times, so the byte total and the counter below both
    // multiply by that number.
    for (int i = 0; i < 10'000; ++i) {
      auto doc = vyx::xmp::parse_xmp(p);
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(state.iterations() * 10'000 * static_cast<std::int64_t>(p.size()));
  // A rate turned upside down is time per sidecar, in seconds. If 10,000 parses take 0.1 s, the
  // rate is 100,000 per second and the counter is 0.00001 s, or 10 microseconds.
  state.counters["us_per_sidecar"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 10'000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ParseXmpTypicalSidecars)->Unit(benchmark::kMillisecond);

// Goes from the raw text to the fields in one call, so its time can be compared with that of
// parsing alone.
void BM_ReadXmpFieldsTypicalSidecar(benchmark::State& state) {
  std::string p = typical_sidecar();
  for (auto _ : state) benchmark::DoNotOptimize(vyx::xmp::read_xmp_fields(p));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.size()));
}
BENCHMARK(BM_ReadXmpFieldsTypicalSidecar)->Unit(benchmark::kMicrosecond);

// xmllint --stream --noout on the same 16 MiB file, one process per iteration.
void BM_XmllintStream16MiB(benchmark::State& state) {
  vyx::testkit::TempDir dir;
  auto path = dir / "big.xmp";
  std::string p = big_packet();
  vyx::testkit::write_file(path, p);
  // `--noout` suppresses the printed document. The time still includes starting the process and
  // reading the file, which the in-memory parse does not have.
  std::string cmd = "xmllint --stream --noout '" + path.string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("xmllint failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.size()));
}
// The parsing happens in a child process, so wall time is what shows its cost.
BENCHMARK(BM_XmllintStream16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
