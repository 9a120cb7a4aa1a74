// The player card and the account menu. Not written yet.
