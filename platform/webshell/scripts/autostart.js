// autostart
