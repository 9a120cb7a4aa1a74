// The home view. Not written yet.
