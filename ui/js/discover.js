// The discover and project views. Not written yet.
