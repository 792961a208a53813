// notification
