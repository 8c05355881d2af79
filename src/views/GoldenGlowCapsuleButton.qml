// The golden-glow button for capsules: halo radius 8, shrinks to 0.97 when pressed.
GoldenGlowBody {
    glowRadius: Theme.capsuleGlowRadius
    pressedScale: Theme.capsulePressedScale
}
