// The built-in catalog of ready-made MCP servers, offered by the front end for adding.

#include "commands/mcp_servers.hpp"

namespace zept::commands {

namespace {

models::MarketplaceExtension entry(std::string id, std::string name, std::string description,
                                   std::string category, std::string icon, std::string command,
                                   std::vector<std::string> args,
                                   std::vector<models::MarketplaceEnvVar> variables,
                                   std::vector<std::string> tags) {
  return models::MarketplaceExtension{
      .id = std::move(id),
      .name = std::move(name),
      .description = std::move(description),
      .category = std::move(category),
      .icon = std::move(icon),
      .transport = "stdio",
      .default_command = std::move(command),
      .default_args = std::move(args),
      .default_endpoint = std::nullopt,
      .env_vars = std::move(variables),
      .tags = std::move(tags),
      .is_official = true,
  };
}

}  // namespace

std::vector<models::MarketplaceExtension> list_marketplace_extensions() {
  return {
      entry(
          "python-datascience", "Python Data Science Engine",
          "Execute Python scripts locally with Pandas, NumPy, and Matplotlib data analysis tools.",
          "Data & Analytics", "mdi:language-python", "python3", {"-m", "mcp_server_python"}, {},
          {"python", "pandas", "charts", "analysis"}),
      entry("github-mcp", "GitHub Repository & PRs",
            "Read issues, pull requests, files, and commit logs directly from GitHub repositories.",
            "Developer Tools", "mdi:github", "npx", {"-y", "@modelcontextprotocol/server-github"},
            {{.name = "GITHUB_PERSONAL_ACCESS_TOKEN",
              .label = "GitHub Personal Access Token",
              .description = "GitHub PAT with repo and issue permissions",
              .required = true,
              .is_secret = true}},
            {"github", "git", "code", "pr"}),
      entry(
          "postgres-mcp", "PostgreSQL Database Explorer",
          "Inspect schemas, execute read-only queries, and analyze relational data tables safely.",
          "Databases", "mdi:database-search", "npx",
          {"-y", "@modelcontextprotocol/server-postgres"},
          {{.name = "POSTGRES_CONNECTION_URL",
            .label = "Postgres Connection URL",
            .description = "e.g. postgresql://user:password@localhost:5432/dbname",
            .required = true,
            .is_secret = true}},
          {"sql", "postgres", "database", "queries"}),
      entry("puppeteer-mcp", "Puppeteer Web Browser",
            "Automate headless Chromium browsing, take web page screenshots, and extract dynamic "
            "JavaScript DOMs.",
            "Web & Automation", "mdi:web", "npx", {"-y", "@modelcontextprotocol/server-puppeteer"},
            {}, {"browser", "scraper", "puppeteer", "screenshots"}),
      entry("sqlite-mcp", "SQLite Database Inspector",
            "Query and inspect local SQLite database files, run analytics queries, and check "
            "schemas.",
            "Databases", "mdi:database", "npx", {"-y", "mcp-server-sqlite"},
            {{.name = "SQLITE_DB_PATH",
              .label = "SQLite File Path",
              .description = "Absolute path to the local .db or .sqlite file",
              .required = true,
              .is_secret = false}},
            {"sqlite", "database", "local"}),
  };
}

}  // namespace zept::commands
