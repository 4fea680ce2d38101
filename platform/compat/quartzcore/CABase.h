#pragma once

// The media clock: seconds of the steady clock, the time base of display-link timestamps.

double CACurrentMediaTime();
