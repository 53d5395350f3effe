(vector)
