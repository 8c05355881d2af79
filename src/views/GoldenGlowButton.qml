// The plain golden-glow button: halo radius 6, shrinks to 0.96 when pressed.
GoldenGlowBody {
    glowRadius: Theme.buttonGlowRadius
    pressedScale: Theme.buttonPressedScale
}
