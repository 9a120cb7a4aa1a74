// Seasonal art, loader cubes and progress bars. Not written yet.
