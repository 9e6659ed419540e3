// Connects the stitch driver to the automatic control-point search and the
// stitching core to the pair alignment (InstallStitchPanorama). The program
// does this once at start-up; tests that drive the manager alone install the
// pair alignment themselves and leave the search out or install a double of
// their own.
#pragma once

void InstallStitchServices();
