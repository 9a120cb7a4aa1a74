// The first-run setup. Not written yet.
