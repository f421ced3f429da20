stackName = "my-stack"
env = "dev"
deploy {
  region = "us-east-1"
  parallel = true
  retries = 3
  tags = ["a", "b"]
}
# comment
// comment
/* block */
service "web" {
  port = 8080
}
