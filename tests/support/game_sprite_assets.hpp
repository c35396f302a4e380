// The game's sprite table as the tests expect it: every file with the size
// the game loads it at.
#pragma once

struct GameSpriteAsset {
  const char* path;
  int width, height;  // the size the game loads it at
};

inline constexpr GameSpriteAsset game_sprite_assets[] = {
    {"assets/background-general.png", 540, 1200},
    {"assets/canonical/title-logo-treatment.svg", 420, 110},
    {"assets/canonical/picker-panel.svg", 456, 44},
    {"assets/canonical/picker-button-selected.svg", 412, 120},
    {"assets/canonical/picker-button-unselected.svg", 400, 108},
    {"assets/canonical/loading-progress-treatment.svg", 372, 18},
    {"assets/canonical/footer-help-treatment.svg", 504, 48},
    {"assets/canonical/crumb-cheese-motif.svg", 48, 48},
    {"assets/canonical/outer-background-pattern.svg", 128, 128},
    {"assets/canonical/maze-surface-motif.svg", 128, 128},
    {"assets/canonical/maze-wall-treatment.svg", 96, 24},
    {"assets/canonical/completion-celebration-accent.svg", 456, 120},
    {"assets/maze-surface.png", 512, 512},
    {"assets/canonical/mouse-idle-frame-0.svg", 64, 64},
    {"assets/canonical/mouse-idle-frame-1.svg", 64, 64},
    {"assets/canonical/mouse-scurry-frame-0.svg", 64, 64},
    {"assets/canonical/mouse-scurry-frame-1.svg", 64, 64},
    {"assets/canonical/cheese-goal.svg", 64, 64},
};
