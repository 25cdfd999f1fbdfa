// What the control bar's buttons and rate field do to playback, apart from the bar itself,
// and the sound track's on and off switch, so the window-free parts can be driven in tests.
#pragma once

#include "viewer/playback.h"

enum class BarButton { InPoint, OutPoint, Previous, Next, PlayBackward, PlayForward, Swing };

// One playback button of the bar. Nothing happens (false) while no animation is shown or
// while the sound track plays. A frame placed while paused is shown by the loop's next
// advance, after which playback is paused again.
bool PressBarButton(FrameSequence& f, BarButton button, bool isAnimation);

// A click or a drag on the timeline: `frame`, held between the in and out points and on the
// step grid from the in point, becomes the current one, as the in and out buttons place theirs
// (a stopped player shows it paused).
// Nothing happens (false) while no animation is shown or while the sound track plays.
bool SeekToFrame(FrameSequence& f, int32_t frame, bool isAnimation);

enum class RateEntry { Unchanged, Set, OutOfRange };
// The rate field's text after Return, read as a decimal number. The current rate changes
// nothing; 1 to 300 becomes the rate (the sound track follows at rate / 24, from the in
// point, as with the rate keys) and restarts the schedule; anything else is refused.
RateEntry EnterRate(FrameSequence& f, const char* text);

// The sound track has been loaded for the shown animation: it plays from the in point, in
// step with a restarted schedule, without swing.
void SoundTrackOn(FrameSequence& f);
// A track loaded before the viewer shows an animation: its entry starts both together.
void SoundTrackArmed();
// The sound track has been stopped and unloaded.
void SoundTrackOff();
