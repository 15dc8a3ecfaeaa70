#pragma once

class QApplication;

// Gives the application the skinned look: the style sheet built into the program and the Tahoma 8 pt
// font of the forms (DejaVu Sans where Tahoma is missing). False when the style sheet cannot be read.
bool ApplySkin(QApplication &app);

// The style sheet and the pictures of the skin (":/skin/..."); forms that show a skin picture call it
// before they are built.
void InitSkinResources();
