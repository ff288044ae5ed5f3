#pragma once
// Shared by controls and gesture recognisers.
namespace platform {

class View;

// Visible in a window and interactive together with every ancestor: a finger could reach it.
bool viewTakesTouches(const View& view);

}  // namespace platform
