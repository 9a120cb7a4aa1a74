// The version picker and instance creation. Not written yet.
