// The interactive viewer: one call of RunViewer per decoded image, its window, its drawing
// turn and the bindings of keys, buttons and pointer.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "viewer/frame_store.h"
#include "viewer/paint.h"
#include "viewer/playback.h"
#include "viewer/timeline.h"
#include "viewer/viewmodes.h"
#include "viewer/window/folder_watch.h"

// The viewer's window from one image to the next: whether it runs, the keys held, a pan in
// progress, the overwrite and stepping modes, the reload and title counts.
struct ViewerSession {
  int32_t viewerRunning = 0;
  int32_t imageWindow = 0;  // below 1: the next image opens the window (anew)
  bool leftShift = false, rightShift = false, leftCtrl = false, rightCtrl = false;
  bool leftAlt = false, rightAlt = false;
  int32_t panning = 0;
  int panLastX = 0, panLastY = 0;
  int32_t overwriteMode = 0;
  int32_t stepping = 0;
  int32_t reloadCount = 0;   // reloads of the shown still image; D sets -1
  int32_t titleCount = 0;    // the count the title shows, 0 for none
  bool readoutHeld = false;  // H is down: the bar follows the pointer's pixel
  int lastPointerX = 0;      // client x of the last pointer movement
  Modifiers mods() const {
    return Modifiers{leftShift || rightShift, leftCtrl || rightCtrl, leftAlt || rightAlt};
  }
};
extern ViewerSession gSession;

// What a double-buffered turn drew around the picture: margins and the label bar.
struct DrawnAround {
  bool valid = false;
  int clientWidth = 0, clientHeight = 0, marginX = 0, marginY = 0, coverWidth = 0, coverHeight = 0;
  bool animation = false;
  bool crossHair = false;  // its lines run through the margins
  std::string label;
  bool operator==(const DrawnAround&) const = default;
};

// The image on screen: what the next turn draws, where the shown frame came from and its
// pixels as the views see them, the frame store, the message bar.
struct ShownImage {
  int32_t redraw = 1;
  int32_t clearFirst = 1;
  WriteState write;  // W: a write asked for, of the whole animation or not
  int32_t userEvent = 1;
  FrameSource frameSource = FrameSource::Disk;
  uint32_t sequenceStart = 0;
  uint32_t sequenceDelayMs = 0;
  bool leave = false;
  bool titleSet = false;
  bool readFromDisk = false;  // the last frame change decoded the frame
  bool stepRefused = false;   // playback's own step was refused (comma with the sound on)
  std::string message;        // message bar text that outlives the next drawing once
  std::string heldMessage;    // message bar text kept over the frames of a few seconds
  uint32_t heldSince = 0;
  std::string notice;  // message bar text kept until the next key or button press
  FrameStore frames;   // every frame's buffers but the shown one's, and the read-ahead
  ViewFrame frame;     // the shown frame as the views see it
  DrawnAround around;  // the last turn's, while the back buffer keeps it
  FolderWatch watch;   // --watch: wakes the loop when files of the folder change
  int32_t foundFirst = 0, foundLast = -1;     // the frames on disk at the last look
  std::unordered_set<int32_t> missingFrames;  // not on disk at the last look, or unreadable
};
extern ShownImage gShown;

void RunViewer();
// Margins, window, projection and title for the shown frame; a frame change lays the
// window out again only when the geometry asks for it.
void PrepareImageView(bool frameChange);
// The title as the view now is: its zoom, overwrite mode, a picture that loaded incompletely.
void RefreshTitle();
// Shows the frames under another look (layer, transform, exposure): frames held or read ahead
// under the old one are let go and the shown frame is read again.
struct FrameLook;
void ChangeFrameLook(const FrameLook& look);
// The same from outside the loop (a menu): taken up as the loop's next event.
void RequestFrameLook(const FrameLook& look);
// The message bar; it stays through the next drawing of the picture.
void ShowMessage(const char* text);
// A key or button the sound track locks was pressed: the message bar says how to free it.
void SayLockedBySound();
// Short enough for the narrowest window.
inline constexpr const char* kLockedBySound = "Sound on: use File > Toggle Sound";
// A message bar that stays on every drawing until the user presses a key or a button: what
// must not go unseen (a write refused or failed).
void ShowNotice(const std::string& text);
// Removes the message bar (the picture is drawn again).
void ClearMessage();
// Drops queued events with this code from the head of the queue; -1 empties it, applying
// modifier events on the way.
void DropRepeats(int code);
// Makes the current frame of the sequence the shown one. reason is the key that asked.
void ShowFrame(int reason, bool userEvent, bool noReload, bool scrub);
// A frame whose converter failed on a worker: true, with the error its stream gave, unless its
// file changed since (the loader then reads it).
bool TakeAheadFailure(int32_t frame, int* error);
// After a frame change: the read-ahead is aimed at the frames playback asks for next (nothing
// when playback stands).
void AimAhead();
// After an event: aims again when the play state or the frame points changed since the last aim
// (a key, a control bar button or a menu changed the direction, pause, swing, once or step).
void AimAheadWhenPlayChanged();
// Once the frame store is open and the first frame is read: room kept back for frames read ahead
// beyond what the budget keeps, when the sequence does not fit into it.
void PlanAheadRoom();
// --watch and View > Watch Folder: the animation's folder is watched while it is shown.
// StartWatch at viewer entry (when asked for), StopWatch when it leaves; ToggleWatch is the
// menu's; FilesChanged handles EV_FILES: frames written beyond a range found on disk extend it,
// kept frames whose file changed are let go, the shown one is read again. WatchWanted: what
// --watch or the menu chose last (the menu's check mark), watched or not.
void StartWatch();
void StopWatch();
void ToggleWatch();
bool WatchOn();
bool WatchWanted();
void FilesChanged();
// What the status line adds while watching: " - on disk A-B" (or " - none on disk").
std::string WatchStatus();
// What the control bar's timeline shows now: range, points, playhead, and which frames are in
// the cache, being read ahead or missing.
TimelineState CurrentTimeline();
// The binding of one event.
void Dispatch(int code, int16_t value);
// Updates the modifier flags for a modifier key event; false for other codes.
bool ApplyModifier(int code, int16_t value);
// The frame view of the loader's decoded image, through the lookups when frames are cached.
void RefreshFrameView();
// An animation is being shown by the viewer.
bool AnimationShown();

// The pointer and the picture's place in the window, for painting.
struct PointerView;
PointerView CurrentPointerView();
// After a frame was drawn: writes it when W asked for it.
void WriteDrawnFrame();
