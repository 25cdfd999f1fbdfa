#include "shell/json_output.h"

#include "sound/track_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "imagefile/analyser.h"
#include "imagefile/image.h"
#include "shell/loader.h"

using nlohmann::json;

namespace {

// Texts come from files: bytes that are no UTF-8 are replaced rather than refused.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string IdText(int32_t id) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char(iffIdChar(id, i) & 0x7F);
  return s;
}

std::string ErrorText(int code) {
  char buffer[IFF_ERROR_TEXT_SIZE];
  return iffErrorText(code, buffer);
}

json RectJson(const TileRect& r) { return json::array({r.x1, r.y1, r.x2, r.y2}); }

json InfoJson(const ImageInfo& info) {
  const uint32_t f = info.flags;
  static const std::pair<uint32_t, const char*> words[] = {{IMG_COLOR, "color"},
                                                           {IMG_MATTE, "matte"},
                                                           {IMG_ZBUF, "zbuf"},
                                                           {IMG_ABUF, "abuf"},
                                                           {IMG_MATTE_ONLY, "matte-only"},
                                                           {IMG_COLOR_MAP, "color-map"},
                                                           {IMG_RGB12, "12-bit"},
                                                           {IMG_MAP, "map"}};
  json flags = json::array();
  for (const auto& [bit, word] : words)
    if (f & bit) flags.push_back(word);
  static const char* const packing[] = {"none", "RLE", "QRL", "QR4"};
  json j;
  j["width"] = info.width;
  j["height"] = info.height;
  j["channels"] = info.channels;
  j["flags"] = flags;
  j["depth"] = (f & IMG_COLOR_MAP) ? "Color map"
               : (f & IMG_RGB12)   ? "12 bits"
               : info.depth        ? "16 bits"
                                   : "8 bits";
  j["compression"] = info.compression < 4 ? packing[info.compression] : "badly encoded";
  j["tiles"] = info.tileCount;
  j["matte"] = (f & (IMG_MATTE | IMG_MATTE_ONLY)) != 0;
  j["z"] = (f & IMG_ZBUF) != 0;
  return j;
}

json CheckJson(const FrameCheck& c) {
  json j;
  j["status"] = FrameStatusWord(c.status);
  if (c.error)
    j["error"] = c.errorText;
  else if (!c.errorText.empty())
    j["error"] = c.errorText;
  if (c.headerRead) j["image"] = InfoJson(c.info);
  for (const auto& [chunk, text] : c.texts)
    j["texts"].push_back({{"chunk", chunk}, {"text", text}});
  if (c.damagedTiles) {
    j["damagedTiles"] = c.damagedTiles;
    json rects = json::array();
    for (const TileRect& r : c.damaged) rects.push_back(RectJson(r));
    j["damagedRects"] = rects;
  }
  const auto rectList = [](const std::vector<TileRect>& list) {
    json rects = json::array();
    for (const TileRect& r : list) rects.push_back(RectJson(r));
    return rects;
  };
  if (c.uncoveredCount) {
    j["uncoveredAreas"] = c.uncoveredCount;
    j["uncoveredRects"] = rectList(c.uncovered);
  }
  if (c.outsideCount) {
    j["outsideTiles"] = c.outsideCount;
    j["outsideRects"] = rectList(c.outside);
  }
  if (c.status == FrameStatus::Different) {
    j["firstFrame"] = c.firstFrame;
    j["firstImage"] = InfoJson(c.firstInfo);
  }
  return j;
}

// What one -c / -v file said, gathered while it is parsed.
struct FileDescription final : DescriptionObserver {
  json object;
  void header(const ImageInfo& info) override { object["images"].push_back(InfoJson(info)); }
  void text(int32_t id, const std::string& text) override {
    object["texts"].push_back({{"chunk", IdText(id)}, {"text", text}});
  }
  void sound(const SoundFormat& s, const std::string& compression) override {
    JsonSound(s, compression, trackFileProblem(name.c_str()).empty());
  }
  std::string name;  // the file being described
  void depthRange(float nearZ, float farZ) override { object["depthRange"] = {nearZ, farZ}; }
  void icon(int width, int height) override { object["icon"] = {width, height}; }
  void block(const IffFile& level) override;
};

FileDescription gDescription;
bool gDescribing = false;
bool gInFile = false;

void FileDescription::block(const IffFile& level) {
  if (!gInFile) return;
  json b = {{"depth", level.depth}, {"id", IdText(level.blockId)}};
  if (level.blockSize & 0x80000000u)
    b["size"] = level.blockSize == IFF_SIZE_UNWRITTEN ? "Not yet written" : "Unknown";
  else
    b["size"] = level.blockSize;
  if (level.groupType) b["type"] = IdText(level.groupType);
  object["chunks"].push_back(b);
}
FILE* gJsonOut = nullptr;

}  // namespace

std::string FrameCheckReport(const FrameRef& frame, const FrameCheck& check) {
  json j;
  j["file"] = frame.file;
  j["frame"] = frame.label;
  if (frame.form != 1) j["form"] = frame.form;
  j.update(CheckJson(check));
  return Dump(j);
}

std::string VerifySummaryReport(const VerifySummary& summary) {
  json counts;
  for (int k = 0; k < kFrameStatusCount; ++k)
    counts[FrameStatusWord(FrameStatus(k))] = summary.byStatus[k];
  json j;
  j["summary"] = {{"frames", summary.frames}, {"allOk", summary.allOk()}, {"byStatus", counts}};
  return Dump(j);
}

std::string ExtraFileReport(const ExtraFile& extra) {
  return Dump(json{{"extra", extra.file}, {"why", extra.why}});
}

std::string FrameCheckToJsonLine(size_t index, const FrameCheck& c) {
  const ImageInfo& i = c.info;
  json rects = json::array();
  for (const TileRect& r : c.damaged) rects.push_back(RectJson(r));
  json uncovered = json::array(), outside = json::array();
  for (const TileRect& r : c.uncovered) uncovered.push_back(RectJson(r));
  for (const TileRect& r : c.outside) outside.push_back(RectJson(r));
  json j = {
      {"index", index},
      {"status", int(c.status)},
      {"error", c.error},
      {"text", c.errorText},
      {"header", c.headerRead},
      {"info",
       {i.width, i.height, i.aspect, i.flags, i.depth, i.tileCount, i.compression, i.channels}},
      {"damaged", c.damagedTiles},
      {"rects", rects},
      {"uncovered", {c.uncoveredCount, uncovered}},
      {"outside", {c.outsideCount, outside}},
      {"texts", c.texts}};
  return Dump(j);
}

bool FrameCheckFromJsonLine(const std::string& line, size_t* index, FrameCheck* c) {
  try {
    json j = json::parse(line);
    const int status = j.at("status").get<int>();
    if (status < 0 || status >= kFrameStatusCount) return false;
    *index = j.at("index").get<size_t>();
    c->status = FrameStatus(status);
    c->error = j.at("error").get<int>();
    c->errorText = j.at("text").get<std::string>();
    c->headerRead = j.at("header").get<bool>();
    const json& i = j.at("info");
    c->info = ImageInfo{i.at(0).get<uint32_t>(), i.at(1).get<uint32_t>(), i.at(2).get<uint32_t>(),
                        i.at(3).get<uint32_t>(), i.at(4).get<uint16_t>(), i.at(5).get<uint16_t>(),
                        i.at(6).get<uint32_t>(), i.at(7).get<uint16_t>()};
    c->damagedTiles = j.at("damaged").get<uint32_t>();
    for (const json& r : j.at("rects"))
      c->damaged.push_back({r.at(0).get<uint16_t>(), r.at(1).get<uint16_t>(),
                            r.at(2).get<uint16_t>(), r.at(3).get<uint16_t>()});
    const auto rects = [](const json& list, std::vector<TileRect>& into) {
      for (const json& r : list)
        into.push_back({r.at(0).get<uint16_t>(), r.at(1).get<uint16_t>(), r.at(2).get<uint16_t>(),
                        r.at(3).get<uint16_t>()});
    };
    c->uncoveredCount = j.at("uncovered").at(0).get<uint32_t>();
    rects(j.at("uncovered").at(1), c->uncovered);
    c->outsideCount = j.at("outside").at(0).get<uint32_t>();
    rects(j.at("outside").at(1), c->outside);
    c->texts = j.at("texts").get<std::vector<std::pair<std::string, std::string>>>();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

void StartJsonDescriptions() {
  // The objects go to the real standard output; the text that would go there is dropped.
  std::fflush(stdout);
  int fd = dup(STDOUT_FILENO);
  gJsonOut = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!gJsonOut) {
    if (fd >= 0) close(fd);
    return;
  }
  if (!std::freopen("/dev/null", "w", stdout)) {
    std::fclose(gJsonOut);
    gJsonOut = nullptr;
    return;
  }
  gDescribing = true;
  LoaderReader().settings.observer = &gDescription;
}

void JsonSound(const SoundFormat& s, const std::string& compression, bool playable) {
  if (!gDescribing || !gInFile) return;
  gDescription.object["sounds"].push_back({{"channels", s.channels},
                                           {"rate", s.rateHz},
                                           {"frames", s.frames},
                                           {"bits", s.sampleBits},
                                           {"compression", compression},
                                           {"playable", playable}});
}

void JsonFileBegin(const char* name) {
  if (!gDescribing) return;
  gDescription.object = json{{"file", name}};
  gDescription.name = name;
  gInFile = true;
}

void JsonFileEnd(int result, int openErrno, const std::string& converterReason) {
  if (!gDescribing || !gInFile) return;
  json& j = gDescription.object;
  j["ok"] = result == 0;
  if (result != 0)
    j["error"] = openErrno                  ? std::string(std::strerror(openErrno))
                 : !converterReason.empty() ? converterReason
                                            : ErrorText(result);
  std::fputs(Dump(j).c_str(), gJsonOut);
  std::fputc('\n', gJsonOut);
  std::fflush(gJsonOut);
  gDescription.object = json();
  gInFile = false;
}
