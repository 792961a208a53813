// deep_link
