// The content view of an instance. Not written yet.
