#pragma once
// Shared between the files of the window layer; not for other subsystems.

namespace display_internal {
// True once the main thread has its X connection.
bool DisplayOpen();
// Handles waiting window-system events without waiting (main thread only).
void CheckEvents();
// Waits for window-system events, at most `seconds` (main thread only).
void WaitEvents(double seconds);
// Wakes a main thread blocked in WaitEvents.
void WakeMainThread();
// True while the main thread shows at least one window.
bool AnyWindowShown();
}  // namespace display_internal
