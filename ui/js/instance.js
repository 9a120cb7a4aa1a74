// The instance view. Not written yet.
