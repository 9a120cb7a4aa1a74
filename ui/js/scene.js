// The banner scene, seasons and colour themes. Not written yet.
