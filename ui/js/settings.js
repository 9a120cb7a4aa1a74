// The settings view. Not written yet.
