/*
 * Decodes one chosen CIMG form of a stream into the process-wide imageBuffer and imageReader.
 * imgReadImage installs quiet settings, clears what an earlier read left and gives onForm to the
 * parser; onForm counts CIMG forms, passes over unwanted ones and ends the parse after the wanted
 * one. The state is global, so two reads must not overlap.
 */
#include "imagefile/read_image.h"

#include "imagefile/analyser.h"
#include "imagefile/form_walk.h"

namespace {

int wantedImage = 1;
bool imageDone = false;

int onForm(IffFile* level) {
  if (imageDone) return IFF_DONE;
  if (level->groupType == iffId("CIMG") && ++analyserSettings.formCounter != wantedImage)
    return IFF_IGNORED;
  if (int r = imgWalkForm(level)) return r;
  if (level->groupType == iffId("CIMG")) {
    imageDone = true;
    return IFF_DONE;
  }
  return 0;
}

}  // namespace

int imgReadImage(FILE* stream, const char* name, int wanted, int wait) {
  const AnalyserSettings saved = analyserSettings;
  AnalyserSettings s;
  s.display = true;
  s.reloadQuiet = true;  // nothing printed, only the wanted form counts
  s.wantedForm = wanted;
  analyserSettings = s;
  wantedImage = wanted;
  imageDone = false;
  headerSeen = 0;
  imageReader.state = 0;
  imageReader.damagedTileCount = 0;
  imageReader.damagedTiles.clear();
  imgFreePicture(&imageBuffer);

  IffFile root = imgFormRoot(stream, name, onForm);
  root.wait = wait;
  int r = iffParseFile(&root);
  // IFF_DONE is onForm's early stop, not a failure.
  if (r == IFF_DONE) r = 0;
  imgFreeBuffers(&imageReader);
  analyserSettings = saved;
  if (r == 0 && !(imageDone && headerSeen)) r = IMG_NO_HEADER;
  if (r == 0) imgSwapRedBlue(&imageBuffer);
  return r;
}
