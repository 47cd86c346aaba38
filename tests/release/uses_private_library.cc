// A program linked to a library outside the system's, which the check of
// shipped programs must refuse.
int orvaliseTestPrivateValue();

int main() { return orvaliseTestPrivateValue() == 7 ? 0 : 1; }
