// A library that only this build has, standing in for one that only a
// developer's machine has (Homebrew's, say).
int orvaliseTestPrivateValue() { return 7; }
