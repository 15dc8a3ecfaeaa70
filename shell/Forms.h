#pragma once

// Builds every form of the program in start order; the main window first, so it becomes the main window.
void CreateForms();
