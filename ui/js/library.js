// The library view. Not written yet.
